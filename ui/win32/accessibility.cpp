#include "ui/win32/accessibility.h"

#include <commctrl.h>
#include <objbase.h>
#include <oleacc.h>

#include <exception>
#include <string>
#include <type_traits>

#include "platform/dll_search.h"
#include "ui/win32/forms.h"

namespace ui::win32 {
namespace {

// oleacc.dll is not one of the DLLs that Windows always takes from its own
// folder, so it is not imported: its three functions are looked up in the
// system folder's copy on first use.
struct Oleacc {
  decltype(&::ObjectFromLresult) objectFromLresult = nullptr;
  decltype(&::CreateStdAccessibleObject) createStdAccessibleObject = nullptr;
  decltype(&::LresultFromObject) lresultFromObject = nullptr;
  bool ok() const { return objectFromLresult && createStdAccessibleObject && lresultFromObject; }
};

const Oleacc& OleaccFunctions() {
  static const Oleacc functions = [] {
    const auto lookUp = [](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
          platform::SystemLibraryFunction(L"oleacc.dll", name));
    };
    Oleacc f;
    lookUp(f.objectFromLresult, "ObjectFromLresult");
    lookUp(f.createStdAccessibleObject, "CreateStdAccessibleObject");
    lookUp(f.lresultFromObject, "LresultFromObject");
    return f;
  }();
  return functions;
}

// Oleacc's annotation service and the name property, by the identifiers that
// oleacc.h gives them (taken here as values, so that no GUID library is
// needed for them).
constexpr CLSID kAccPropServices = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr IID kIAccPropServices = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr MSAAPROPID kNameProperty = {0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};

constexpr DWORD kClient = static_cast<DWORD>(OBJID_CLIENT);

// Runs `use` on the annotation service; false where the system has none.
template <typename Use>
bool WithAnnotations(Use use) {
  IAccPropServices* services = nullptr;
  if (FAILED(CoCreateInstance(kAccPropServices, nullptr, CLSCTX_INPROC_SERVER, kIAccPropServices,
                              reinterpret_cast<void**>(&services))) ||
      !services)
    return false;
  const bool done = SUCCEEDED(use(*services));
  services->Release();
  return done;
}

bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// The system's accessible object for a control, under the control's name;
// everything else is the system's object's own.
class NamedAccessible final : public IAccessible {
 public:
  NamedAccessible(IAccessible* system, std::wstring name) : system_(system), name_(std::move(name)) {}
  NamedAccessible(const NamedAccessible&) = delete;
  NamedAccessible& operator=(const NamedAccessible&) = delete;

  // IUnknown. The other interfaces of the system's object (the enumeration
  // of its children, its window) are its own.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    return system_->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return system_->GetTypeInfoCount(count); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return system_->GetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
    return system_->GetIDsOfNames(iid, names, count, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argument) override {
    return system_->Invoke(id, iid, locale, flags, params, result, exception, argument);
  }

  // IAccessible: the name of the control itself is ours.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (!IsSelf(child)) return system_->get_accName(child, name);
    if (!name) return E_POINTER;
    *name = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return system_->get_accParent(parent); }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override { return system_->get_accChildCount(count); }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
    return system_->get_accChild(child, object);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override { return system_->get_accValue(child, value); }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return system_->get_accDescription(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override { return system_->get_accRole(child, role); }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return system_->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return system_->get_accHelp(child, help); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
    return system_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    return system_->get_accKeyboardShortcut(child, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return system_->get_accFocus(child); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override { return system_->get_accSelection(children); }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return system_->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override { return system_->accSelect(flags, child); }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
    return system_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
    return system_->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override { return system_->accHitTest(x, y, child); }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return system_->accDoDefaultAction(child); }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return system_->put_accName(child, name); }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return system_->put_accValue(child, value);
  }

 private:
  ~NamedAccessible() { system_->Release(); }

  IAccessible* system_;
  std::wstring name_;
  LONG references_ = 1;
};

// What a named control keeps beside it.
struct Naming {
  std::wstring name;
  bool annotated;  // the system has the name; otherwise WM_GETOBJECT answers with it
};

constexpr UINT_PTR kNamingSubclass = 1;

// The control's accessible object under its name: the control's own object
// where it makes one, otherwise the system's for its class.
LRESULT AnswerWithName(HWND control, WPARAM wParam, LPARAM lParam, const std::wstring& name) {
  const LRESULT own = DefSubclassProc(control, WM_GETOBJECT, wParam, lParam);
  const Oleacc& oleacc = OleaccFunctions();
  if (!oleacc.ok()) return own;
  IAccessible* system = nullptr;
  const HRESULT found =
      own > 0 ? oleacc.objectFromLresult(own, __uuidof(IAccessible), wParam, reinterpret_cast<void**>(&system))
              : oleacc.createStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                                 reinterpret_cast<void**>(&system));
  if (FAILED(found) || !system) return 0;
  auto* named = new NamedAccessible(system, name);
  const LRESULT answer = oleacc.lresultFromObject(__uuidof(IAccessible), wParam, named);
  named->Release();  // the answer holds its own reference
  return answer;
}

LRESULT CALLBACK NamingProc(HWND control, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  auto* naming = reinterpret_cast<Naming*>(data);
  switch (msg) {
    case WM_GETOBJECT:
      if (!naming->annotated && static_cast<DWORD>(lParam) == kClient) {
        // A window procedure: nothing thrown goes past it.
        try {
          return AnswerWithName(control, wParam, lParam, naming->name);
        } catch (...) {
          ReportUnexpectedFailure(control, std::current_exception());
          return 0;
        }
      }
      break;
    case WM_NCDESTROY:
      // The system would otherwise give the name to the next window with
      // this handle.
      if (naming->annotated)
        WithAnnotations([control](IAccPropServices& s) {
          return s.ClearHwndProps(control, kClient, CHILDID_SELF, &kNameProperty, 1);
        });
      RemoveWindowSubclass(control, &NamingProc, kNamingSubclass);
      delete naming;
      break;
    default:
      break;
  }
  return DefSubclassProc(control, msg, wParam, lParam);
}

}  // namespace

void SetAccessibleName(HWND control, std::u16string_view name) {
  auto* naming = new Naming{std::wstring(name.begin(), name.end()), false};
  if (!SetWindowSubclass(control, &NamingProc, kNamingSubclass, reinterpret_cast<DWORD_PTR>(naming))) {
    delete naming;
    return;
  }
  naming->annotated = WithAnnotations([&](IAccPropServices& s) {
    return s.SetHwndPropStr(control, kClient, CHILDID_SELF, kNameProperty, naming->name.c_str());
  });
}

}  // namespace ui::win32
