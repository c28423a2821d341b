// What both Win32 windows share: wide texts, the DPI and fonts of a window,
// the controls of a form's table made real and laid out in pixels, and the
// message loop that gives every window the keys of a dialog.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/form.h"

namespace ui::win32 {

inline std::wstring W(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }
inline std::u16string U(std::wstring_view s) { return std::u16string(s.begin(), s.end()); }

// The window's dots per inch: its monitor's where the system scales per
// monitor, otherwise the system's.
int DpiOf(HWND window);

inline int Px(int twips, int dpi) { return PixelsOf(twips, dpi); }

// The outer size of a window whose client area is `width` by `height` twips.
SIZE WindowSizeFor(int width, int height, DWORD style, DWORD exStyle, int dpi);

// Puts `window` at the centre of `area` (screen coordinates), inside the
// work area of the monitor it lands on.
void CentreOn(HWND window, const RECT& area);

// The system's own dialog font at `dpi`: the message font of its
// non-client metrics. The caller deletes it.
HFONT CreateDialogFont(int dpi);
// A font of `face` at `points` and `dpi`, in `charset`, underlined or not.
HFONT CreateFontAt(std::wstring_view face, int points, int charset, bool underline, int dpi);
// The metrics of `font`, as the screen draws it.
TEXTMETRICW MetricsOf(HFONT font);
// One em of `font`: its character height less the internal leading.
int EmOf(HFONT font);
// The width and height `text` takes in `font`.
SIZE TextExtent(HFONT font, std::wstring_view text);

// The controls of a form, by ID.
using Controls = std::map<int, HWND>;

// Creates the table's controls on `parent`, in tab order (the order in which
// Tab visits them), with their IDs, captions and accessible names;
// `makeHostsBox` makes the hosts box. Links notify their clicks; a label whose caption holds a line
// break is drawn by its parent, through DrawWrapped.
Controls CreateControls(HWND parent, const FormSpec& form,
                        const std::function<HWND(HWND parent, int id)>& makeHostsBox = {});

// Places every control of the table at `dpi` and gives it `font`; one-line
// labels and links then size themselves to their captions.
void LayOut(const FormSpec& form, const Controls& controls, int dpi, HFONT font);

// Sizes a one-line label to its caption in its font, keeping its top left.
void FitToText(HWND label);

// Draws a label of several lines: its caption wrapped to its width, the
// lines one em apart, as the classic dialog font sets them. For WM_DRAWITEM.
// Returns the height of the text drawn, as DrawText does: its lines times
// one em.
int DrawWrapped(const DRAWITEMSTRUCT& item);

// The caption of a window as Unicode.
std::u16string TextOf(HWND window);

// Keys that `window` takes for itself, in it and in the windows it owns, as
// WM_COMMAND from an accelerator; nullptr for none.
void SetShortcuts(HWND window, HACCEL table);

// Hands one message to the windows: the shortcuts first; then, as on a
// dialog, Tab and Shift+Tab move through the tab order, Enter is sent as
// IDOK (or the default button's ID), Space presses the focused button, Esc
// is sent as IDCANCEL.
void Dispatch(MSG& msg);

// Runs the messages of the thread until WM_QUIT; returns its exit code.
int RunMessageLoop();

// Shows the box for an exception that reached a window procedure, over the
// top-level window that `window` belongs to, titled with its caption: from
// the message loop, once the messages being handled are done, so that no
// box waits inside a half-done handling (Scintilla's, say). What fails
// before that box is closed shows none of its own.
void ReportUnexpectedFailure(HWND window, std::exception_ptr error) noexcept;

// A form's own window: a window class of its own, registered once, whose
// procedure hands every message to OnMessage, from WM_NCCREATE on (the
// object comes with CreateWindowExW and is kept in GWLP_USERDATA); the
// controls of its table on it. An exception from OnMessage stops at the
// procedure and is shown by ReportUnexpectedFailure. Deleting the object
// destroys the window.
class FormWindow {
 public:
  virtual ~FormWindow();
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  HWND Control(int id) const { return controls_.at(id); }

 protected:
  FormWindow() = default;
  // Makes the window, sized for the table's client area at `dpi`, and the
  // table's controls; `icon` may be null. The window's messages reach
  // OnMessage already while it is made: hwnd_ is set from WM_NCCREATE.
  void Create(const wchar_t* className, HICON icon, DWORD style, DWORD exStyle, const FormSpec& form, HWND owner,
              int dpi, const std::function<HWND(HWND, int)>& makeHostsBox = {});
  virtual LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  // Destroys the window now; the object stays until its owner deletes it.
  void DestroyNow();
  // Places the table's controls at `dpi`, in the system's dialog font made
  // for that DPI; the font made before goes. Returns the new font, which the
  // window keeps until it is destroyed.
  HFONT LayOutIn(const FormSpec& form, int dpi);
  // Keeps a font that some of the controls use, deleting it once they are
  // gone, however the object goes; returns it.
  HFONT OwnFont(HFONT font);

  HWND hwnd_ = nullptr;
  Controls controls_;

 private:
  HFONT font_ = nullptr;
  std::vector<HFONT> ownFonts_;
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Detach();
};

// The wait pointer, shown while any spell of work lasts.
class WaitPointer {
 public:
  static void Begin();
  static void End();
  static bool Active();
};

}  // namespace ui::win32
