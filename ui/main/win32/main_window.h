// The main window on Windows: the controls of frmMain's table on plain
// Win32 controls, each event handed to frmMain.
#pragma once

#include "platform/file.h"
#include "platform/shell.h"
#include <memory>

#include "ui/main/frmMain.h"
#include "ui/main/win32/find_dialog.h"
#include "ui/main/win32/hosts_box.h"
#include "ui/win32/forms.h"

namespace ui::win32 {

class MainWindow : public FormWindow, public MainView {
 public:
  // With `endsProgram`, closing the window ends the message loop.
  explicit MainWindow(platform::Files& files = platform::SystemFiles(),
                      platform::Shell& shell = platform::SystemShell(),
                      platform::NameCache& nameCache = platform::SystemNameCache(),
                      platform::Elevation& elevation = platform::SystemElevation(), bool endsProgram = true,
                      const platform::Environment& environment = platform::SystemEnvironment());
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HostsBox& hostsBox() { return box_; }
  frmMain& form() { return form_; }

  // MainView
  void ShowForm() override;
  std::u16string Text(int id) const override;
  void SetCaption(int id, std::u16string_view caption) override;
  void SetVisible(int id, bool visible) override;
  void StartTimer(int id, int milliseconds) override;
  void ReplaceHostsText(std::size_t from, std::size_t to, std::string_view utf8) override;
  void ReserveHostsText(std::size_t bytes) override;
  void LoadHostsText(const Fill& fill, const std::function<void()>& after) override;
  bool HostsEdited() override;
  std::string_view HostsText() override;
  void HostsCaretToEnd() override;
  Selection HostsSelection() override;
  void HostsSelect(std::size_t start, std::size_t end) override;
  void SetBusy(bool busy) override;
  void RunWhileWaiting(const std::function<void()>& work) override;
  int Message(Box kind, std::u16string_view text, std::span<const std::u16string_view> extra) override;
  void ShowAbout() override;
  void ShowFind(std::u16string_view what) override;
  std::uintptr_t WindowHandle() const override { return reinterpret_cast<std::uintptr_t>(hwnd_); }
  FindDialog* findDialog() const { return find_ && find_->hwnd() ? find_.get() : nullptr; }

 private:
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnCommand(int id, int code);
  void LayOutAt(int dpi);

  platform::Shell& shell_;
  const bool endsProgram_;
  HostsBox box_;
  HWND lastFocus_ = nullptr;
  HACCEL shortcuts_ = nullptr;
  std::unique_ptr<FindDialog> find_;
  bool waiting_ = false;  // in RunWhileWaiting: the window is not closed
  frmMain form_;
};

}  // namespace ui::win32
