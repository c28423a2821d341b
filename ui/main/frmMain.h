// The main window's behaviour, the same on every system: its controls, what
// Load, every Click and the timer do, and the status texts (frmMain.cpp);
// finding in the hosts box (frmMain_find.cpp); the wording of every failure
// box is in failure_text.h. The host box and the block and unblock buttons
// stand on the left, the whole hosts file on the right, a help text along
// the bottom.
//
// It holds no widget: it drives the window through MainView, which the Qt and
// the Win32 bindings implement on real controls, and the tests on a fake.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/elevate.h"
#include "platform/elevation/elevated_files.h"
#include "platform/file.h"
#include "platform/name_cache.h"
#include "store/clsHosts.h"
#include "ui/form.h"
#include "ui/main/frmFind.h"

class HostsStartUp;

// The main window's controls and its timer, by ID.
namespace frmMainId {
enum : int {
  Text1 = 1001,
  Command1,
  Command2,
  lblMsg,
  Line1,
  Text2,
  Command3,
  Command4,
  Command5,
  Line2,
  Label1,
  Timer1,
};
}  // namespace frmMainId

// What the behaviour asks of the window.
class MainView {
 public:
  // A Question asks: its buttons are the `extra` ones alone, the last of
  // them the default; Esc, or closing the box, answers that one or 0, which
  // the caller takes alike.
  enum class Box { Information, Warning, Error, Question };

  virtual ~MainView() = default;

  // Puts the window on the screen, centred, with the focus in Text1, and lets
  // it paint before returning.
  virtual void ShowForm() = 0;
  // The text of a text box.
  virtual std::u16string Text(int id) const = 0;
  // The caption of a label, which then sizes itself to it.
  virtual void SetCaption(int id, std::u16string_view caption) = 0;
  virtual void SetVisible(int id, bool visible) = 0;
  // Starts the timer, or starts its period afresh if it runs; it then ticks
  // every `milliseconds` until the window goes.
  virtual void StartTimer(int id, int milliseconds) = 0;

  // The hosts box, in UTF-8 as platform::ToUtf8 makes it: the text as the
  // box holds it, valid until the box next changes; its bytes [from, to)
  // replaced by `utf8`, leaving no undo history; the caret after the last
  // character, scrolled there.
  virtual std::string_view HostsText() = 0;
  virtual void ReplaceHostsText(std::size_t from, std::size_t to, std::string_view utf8) = 0;
  // Makes room for a text of `bytes`, before it comes in pieces.
  virtual void ReserveHostsText(std::size_t bytes) = 0;
  // Fills the hosts box anew, whatever it held: `fill` hands the UTF-8 to
  // its sink a piece at a time, after telling `expect` how many bytes to
  // make room for where it knows (more may come); the caret then after the
  // last character, no undo history. `fill` runs away from the window's
  // thread where it can, touching nothing of the window, while the box takes
  // each piece as it comes; then `after`, where given, on that thread while
  // the box takes the last pieces. Both have ended when this returns, and
  // what either threw is thrown again, the box left empty.
  using Sink = std::function<void(std::string_view)>;
  using Expect = std::function<void(std::size_t)>;
  using Fill = std::function<void(const Sink&, const Expect&)>;
  virtual void LoadHostsText(const Fill& fill, const std::function<void()>& after = nullptr) = 0;
  // Whether the user changed the hosts box since the program last set it.
  virtual bool HostsEdited() = 0;
  virtual void HostsCaretToEnd() = 0;
  // The selection, as byte offsets into that text (start <= end); selecting
  // scrolls the selection into view.
  struct Selection {
    std::size_t start, end;
  };
  virtual Selection HostsSelection() = 0;
  virtual void HostsSelect(std::size_t start, std::size_t end) = 0;

  // Shows the wait pointer while the program works on a file.
  virtual void SetBusy(bool busy) = 0;
  // Runs `work`, which may take minutes and touches no control, away from
  // the window's thread, and returns once it has ended. Meanwhile the window
  // keeps painting, its timer keeps ticking, and it takes no input and no
  // command: it cannot be closed.
  virtual void RunWhileWaiting(const std::function<void()>& work) = 0;
  // A modal message box titled with the window's caption, with an OK button
  // (but for a Question) and any `extra` buttons after it; returns 0 for OK
  // (or the box closed otherwise), 1 for the first extra button, and so on.
  // The safe answer, which changes nothing, is the default button (Enter)
  // and what Esc chooses: OK, or for a Question its last button.
  virtual int Message(Box kind, std::u16string_view text, std::span<const std::u16string_view> extra = {}) = 0;
  // Shows the About dialog modally and returns when it is closed.
  virtual void ShowAbout() = 0;
  // The window, as the system's prompts take an owner window.
  virtual std::uintptr_t WindowHandle() const = 0;
  // Opens the find window, or brings it forward if it is open, with `what`
  // as the text sought.
  virtual void ShowFind(std::u16string_view what) = 0;
};

class frmMain : public FindTarget {
 public:
  // The window: its caption, size and controls.
  static const ui::FormSpec& Spec();
  static constexpr int kTimer1Interval = 2000;  // milliseconds
  // What lblMsg shows while the program waits for the prompt and for the
  // helper that writes with administrator rights.
  static constexpr std::u16string_view kWaitingMsg = u"正在等待授权……";

  // The text that refuses a command line at start-up (platform::StartUp()),
  // before any window is up: in a box on Windows, on standard error on Linux.
  static std::u16string CommandLineRefused(const platform::Error& error);

  explicit frmMain(MainView& view, platform::Files& files = platform::SystemFiles(),
                   platform::NameCache& nameCache = platform::SystemNameCache(),
                   platform::Elevation& elevation = platform::SystemElevation(),
                   const platform::Environment& environment = platform::SystemEnvironment());
  ~frmMain();
  frmMain(const frmMain&) = delete;
  frmMain& operator=(const frmMain&) = delete;

  // Shows the window, then fills the hosts box. Returns false when the hosts
  // file could not be read, after an error box has said so; the program then
  // ends.
  bool Form_Load();
  void Command1_Click();
  void Command2_Click();
  void Command3_Click();
  void Command4_Click();
  void Command5_Click();
  void Timer1_Timer();
  void Form_Unload();

  // The status message: shown in lblMsg until the next tick of Timer1.
  void ShowMsg(std::u16string_view M);

  // Finding in the hosts box. Ctrl+F opens the find window with the box's
  // selection, or else Text1's text, to find; F3 finds the next occurrence
  // of the last text sought and Shift+F3 the previous one, from the caret
  // (without a text sought yet, they open the find window).
  void FindOpen();
  void FindAgain(bool down) override;
  // Finds from the caret and selects the hit, going round the text once; a
  // box says when the text occurs nowhere. Remembers the request.
  void FindNext(FindRequest request) override;
  const FindRequest& LastFind() const override { return lastFind_; }

 private:
  // The hosts store, created on first use. Null when creating it failed to
  // read the hosts file. Where the tidy-up at creation works on the file's
  // bytes, the box is filled with the tidied file as it is read, which is
  // then written, or, where that write fails, shows the file as it then is;
  // `shown` then tells whether the box shows the file, and is empty where
  // the box is left to the caller; `tidied` takes the text the tidy-up
  // read, where it wrote nothing (HostsStartUp::TidiedText).
  clsHosts* Hosts(std::optional<bool>* shown = nullptr, std::optional<std::u16string>* tidied = nullptr);
  // The box filled with the tidied file as the tidy-up reads it; false
  // where the file could not be read.
  bool LoadTidied(HostsStartUp& start);
  // The box changed to show the text: by the difference, or filled anew
  // where all of it changes.
  void ShowText(const std::u16string& text);
  // Shows the hosts file in the box with the caret at its end.
  bool ShowHostsFile();
  // `status`, after noting, where it is a success, that the box shows what
  // the file holds.
  HostsStatus WrittenFromBox(clsHosts& store, HostsStatus status);
  // Whether the box's text may go over the whole file: where the file still
  // holds what the box was filled from (`same`, as the store's look found
  // it), or
  // else where the user says to write all the same; asked, the user may also
  // have the file shown afresh, and nothing is written then.
  bool MayWriteOver(clsHosts& store, const platform::Result<bool, HostsFailure>& same);
  // Makes the store's last change to the text in the box, caret at the end,
  // where the box shows that text and the change can be found from the box
  // alone; false otherwise.
  bool ShowLastEdit();
  // A command on the store, which writes in the mode it is given.
  using Command = std::function<HostsStatus(platform::WriteMode)>;
  // What a command came to, and whether a box has told of its failure already.
  struct Outcome {
    HostsStatus status;
    bool told = false;
  };
  // Runs a command on the store: on success shows `done`, otherwise `failed`
  // and what went wrong. With `reload` the box shows the file afresh, unless
  // the file could not be read; after a command that succeeded on the text
  // the box shows, the box takes the command's change instead.
  void RunCommand(const Command& command, std::u16string_view done, std::u16string_view failed, bool reload);
  // The same, where the command has run once already and came to `first`.
  void EndCommand(HostsStatus first, const Command& command, std::u16string_view done, std::u16string_view failed,
                  bool reload);
  // Where `outcome` is a write refused for lack of rights, says so and
  // offers to write as administrator: chosen, starts the helper and runs
  // `again` through it, and every later write of the run goes through it
  // too. Where it is a write refused only because the file is marked
  // read-only, says so and offers to write all the same; chosen, runs
  // `again` so. Returns what `again` came to, or else `outcome`, and whether
  // a box has told of its failure.
  Outcome OfferWriteAnyway(HostsStatus outcome, const Command& again);
  // Tells of the failure of `outcome`, where there is one that no box has
  // told of yet: the status message says `failed`, a box the rest.
  void TellFailure(const Outcome& outcome, std::u16string_view failed);
  // Block or unblock the host in the host box.
  void RunOnHost(HostsStatus (clsHosts::*command)(std::u16string_view, platform::WriteMode), std::u16string_view done,
                 std::u16string_view failed);
  void ShowFailure(const HostsFailure& failure);
  // Starts the helper with administrator rights, waiting without freezing
  // the window; false, after a box has said why where the user did not
  // decline, where it did not start.
  bool StartHelper();
  // Clears and hides the status message.
  void HideMsg();
  void Find(const FindRequest& request);

  MainView& view_;
  platform::Files& files_;
  platform::NameCache& nameCache_;
  platform::Elevation& elevation_;
  // The files as the store reaches them: through the helper once it runs.
  platform::ElevatedFiles elevated_{files_, elevation_};
  const platform::Environment& environment_;
  std::unique_ptr<clsHosts> hosts_;
  FindRequest lastFind_;
  // What the store saw of the file as the box was last filled from it, or
  // as the box's text was last written to it (clsHosts::FileSeen).
  std::optional<platform::FileSeen> shownFrom_;
  bool waiting_ = false;  // for the helper: the status message stays
};
