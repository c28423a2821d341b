#include "ui/main/failure_text.h"

#include "text/codepage.h"
#include "platform/paths.h"
#include "text/utf16.h"
#include "text/utf8.h"
#include "ui/system_reason.h"

namespace ui {
namespace {

std::u16string Number(unsigned long long n, int base = 10, std::size_t width = 1) {
  std::u16string s;
  do {
    const int digit = static_cast<int>(n % static_cast<unsigned>(base));
    s.insert(s.begin(), static_cast<char16_t>(digit < 10 ? u'0' + digit : u'A' + digit - 10));
    n /= static_cast<unsigned>(base);
  } while (n > 0);
  if (s.size() < width) s.insert(0, width - s.size(), u'0');
  return s;
}

// What the box's first line says failed.
std::u16string_view Heading(HostsFailure::Kind kind) {
  switch (kind) {
    case HostsFailure::Kind::Read:
      return u"无法读取Hosts文件：";
    case HostsFailure::Kind::Backup:
      return u"写入前无法保存Hosts文件原来的内容：";
    default:
      return u"无法写入Hosts文件：";
  }
}

// An exit status as the system gives it: Windows' large exit codes (status
// values such as 0xC0000005) in hexadecimal.
std::u16string ExitStatus(int status) {
  const auto code = static_cast<unsigned>(status);
  return code > 0xFFFF ? u"0x" + Number(code, 16, 8) : Number(code);
}

// Why the file layer would not use what it names: `who` is whom it must
// belong to.
std::u16string Distrust(const platform::Refusal& r, std::u16string_view who) {
  using Why = platform::Refusal::Why;
  switch (r.why) {
    case Why::Owner:
      return u"它属于“" + platform::FromUtf8(r.owner) + u"”，而不属于" + std::u16string(who) + u"。";
    case Why::Writable:
      return u"除" + std::u16string(who) + u"以外，其他用户也可以修改它。";
    case Why::Link:
      return u"它是一个符号链接，本程序不跟随这里的链接。";
    case Why::Kind:
      return u"它不是应有的普通文件或文件夹。";
    case Why::Damaged:
      return u"这份记录已损坏，不完整。";
    case Why::None:
      break;
  }
  return std::u16string();
}

// The text of a box for a rewrite's journal, left by a rewrite cut short,
// that stands in the way of every write.
std::u16string JournalStandsText(const HostsFailure& f) {
  const platform::Refusal& r = f.error.refusal;
  const std::u16string journal = platform::FromUtf8(r.journal);
  std::u16string text = u"无法写入Hosts文件：\n" + f.path +
                        u"\n\n上次在原处改写Hosts文件时被中断，留下了一份改写记录，但无法用它恢复文件原来的内容：\n" +
                        journal + u"\n";
  const bool distrusted = r.why != platform::Refusal::Why::None && r.why != platform::Refusal::Why::Damaged;
  if (!distrusted) {
    const std::u16string cause = Distrust(r, u"当前用户");
    text += (cause.empty() ? ErrorReason(f.error) : cause) +
            u"\n\n在处理好这份记录之前，本程序不会写入Hosts文件，以免文件原来的内容丢失。记录开头几行之后就是"
            u"Hosts文件原来的内容：请检查Hosts文件，需要时用记录中的内容恢复它，然后删除这份记录，再重新运行本程序。";
  } else {
    if (r.where != r.journal) text += u"它所在的文件夹：\n" + platform::FromUtf8(r.where) + u"\n";
    text += Distrust(r, u"当前用户") +
            u"\n\n这份记录不可信，本程序没有使用它，也没有改动它；在它还在的时候，本程序不会写入Hosts文件。"
            u"请查明它从何而来：不是当前用户留下的，就检查Hosts文件，然后删除这份记录，再重新运行本程序。";
  }
  return text + u"\n\nHosts文件保持原样。";
}

// The text of a box for this write's journal, which could not be removed.
std::u16string JournalLeftText(const HostsFailure& f) {
  const platform::Refusal& r = f.error.refusal;
  const std::u16string journal = platform::FromUtf8(r.journal);
  if (f.error.written)
    return u"Hosts文件已写入新的内容：\n" + f.path + u"\n\n但写入后无法删除本程序数据文件夹中的改写记录：\n" +
           journal + u"\n" + ErrorReason(f.error) +
           u"\n\n这次写入不会被撤销：下次写入或启动时，本程序会看到Hosts文件已是新的内容，只删除这份记录。";
  return u"无法写入Hosts文件：\n" + f.path + u"\n\n本程序没有改动Hosts文件，但无法删除为这次写入留下的改写记录：\n" +
         journal + u"\n" + ErrorReason(f.error) +
         u"\n\n下次写入或启动时，本程序会看到Hosts文件仍是原来的内容，只删除这份记录。\n\nHosts文件保持原样。";
}

// The text of a box for what the file layer refused on its own account.
std::u16string RefusalText(const HostsFailure& f) {
  using Kind = platform::Refusal::Kind;
  const platform::Refusal& r = f.error.refusal;
  const std::u16string where = platform::FromUtf8(r.where);
  const std::u16string head = std::u16string(Heading(f.kind)) + u"\n" + f.path + u"\n\n";
  switch (r.kind) {
    case Kind::UnsafePath:
      return head +
             u"以管理员权限读写时，本程序只通过安全的路径打开Hosts文件：文件本身、途经的每个链接"
             u"以及它们之上的每一级文件夹，都必须属于管理员（Linux上为root，Windows上为Administrators、SYSTEM或"
             u"TrustedInstaller），并且其他用户不能修改。以下这一项不符合：\n" +
             where + u"\n" + (r.why == platform::Refusal::Why::None ? ErrorReason(f.error) : Distrust(r, u"管理员")) +
             u"\n\n本程序没有打开这个文件，也没有写入任何内容。";
    case Kind::UntrustedData:
      return head + u"本程序的数据文件夹中有一项不是当前用户自己的，本程序没有使用它，也没有改动它：\n" + where +
             u"\n" + Distrust(r, u"当前用户") +
             u"\n\n请检查它：确认无误后把它移走，或让它只属于当前用户、只有当前用户能修改。\n\nHosts文件保持原样。";
    case Kind::JournalStands:
      return JournalStandsText(f);
    case Kind::JournalLeft:
      return JournalLeftText(f);
    case Kind::NotTheSystemFile:
      return head + u"以管理员权限写入的管理员助手只写入系统自己的Hosts文件：\n" + where +
             u"\n而这里要写入的不是这个文件。本程序只为系统的Hosts文件请求管理员权限；其他文件不需要它，"
             u"请检查这个文件的所有者和权限。\n\n本程序没有改动Hosts文件。";
    case Kind::Overtaken:
      return head + u"本程序读取Hosts文件之后、写入之前，另一个程序修改了它。为了不覆盖另一个程序写入的内容，本程序没有写入" +
             (f.tries > 1 ? u"；重新读取后又试了" + Number(static_cast<unsigned>(f.tries - 1)) + u"次，每次都是如此。" : std::u16string(u"。")) +
             u"\n\n请稍后再试。\n\n本程序没有改动Hosts文件。";
    case Kind::TooLarge:
      return head + u"这个文件超过了2 GiB（" + Number(platform::kLargestFile) +
             u"字节），比本程序能读取的最大文件还大，不会是Hosts文件。\n\n本程序没有读取它，也没有写入任何内容。";
    case Kind::None:
      break;
  }
  return std::u16string();
}

}  // namespace

std::u16string ErrorReason(const platform::Error& e) {
  using platform::NotAFile;
  const std::u16string_view kind = e.notAFile == NotAFile::CharDevice     ? u"字符设备"
                                   : e.notAFile == NotAFile::BlockDevice  ? u"块设备"
                                   : e.notAFile == NotAFile::Pipe         ? u"命名管道"
                                   : e.notAFile == NotAFile::Socket       ? u"套接字"
                                   : e.notAFile == NotAFile::PipeOrSocket ? u"命名管道或套接字"
                                   : e.notAFile == NotAFile::Device       ? u"设备"
                                                                          : u"特殊文件";
  if (e.notAFile == NotAFile::No) return SystemReason(e);
  return u"这不是普通文件，而是" + std::u16string(kind) + u"，不能作为文件读写";
}

std::u16string LaunchReason(const platform::Error& e) {
  using Kind = platform::Launch::Kind;
  const platform::Launch& l = e.launch;
  const std::u16string subject = platform::FromUtf8(l.subject);
  const std::u16string reason = SystemReason(e);
  const auto failed = [&](std::u16string what) { return what + (reason.empty() ? u"。" : u"：" + reason); };
  switch (l.kind) {
    case Kind::NotAnArgument:
      return u"\"" + subject + u"\"不是本程序的参数。";
    case Kind::OtherThreads:
      return u"启动时已有另一个线程在运行，这时改动环境变量并不安全。";
    case Kind::EnvironmentNotConfined:
      return failed(u"无法为以root权限运行的本程序整理环境变量" + (subject.empty() ? u"" : u"“" + subject + u"”"));
    case Kind::PlatformRefused:
      return u"以root权限运行时，本程序只在xcb或wayland平台上显示窗口，不接受QT_QPA_PLATFORM=\"" + subject +
             u"\"：别的平台可能在网络上开放窗口，或打开它的选项所指的文件。请去掉这个环境变量再启动。";
    case Kind::OwnProgram:
      return failed(u"无法确定本程序所在的位置");
    case Kind::Channel:
      return failed(u"无法建立与管理员助手之间的连接");
    case Kind::Dismissed:
      return u"授权请求被取消了。";
    case Kind::NotAuthorised:
      return u"没有得到授权，或者没有可以请求授权的身份验证代理（“" + subject + u"”的退出状态为" + Number(l.status) + u"）。";
    case Kind::Ended:
      if (l.signal != 0)
        return u"管理员助手“" + subject + u"”在准备好之前就被信号" + Number(l.signal) +
               (reason.empty() ? u"" : u"（" + reason + u"）") + u"终止了。";
      return u"管理员助手“" + subject + u"”在准备好之前就退出了" +
             (l.status != 0 || reason.empty() ? u"，退出状态为" + ExitStatus(l.status) + u"。" : u"：" + reason);
    case Kind::NotReady: {
      const auto ms = static_cast<unsigned long long>(l.waited.count());
      return u"等待了" + (ms % 1000 == 0 ? Number(ms / 1000) + u"秒" : Number(ms) + u"毫秒") + u"，管理员助手“" +
             subject + u"”仍未准备好，已不再等待。";
    }
    case Kind::NotBareName:
      return u"“" + subject + u"”不是程序的名称。";
    case Kind::ProgramNotFound: {
      std::u16string folders;
      for (const std::string& f : l.folders) folders += (folders.empty() ? u"" : u"、") + platform::FromUtf8(f);
      return u"在" + folders + u"中都找不到程序“" + subject + u"”。";
    }
    case Kind::NotAbsolutePath:
      return u"程序“" + subject + u"”没有以绝对路径给出。";
    case Kind::NotStarted:
      return failed(u"无法启动程序“" + subject + u"”");
    case Kind::NoDesktopShell:
      return failed(u"无法通过桌面以普通用户的身份打开“" + subject + u"”");
    case Kind::None:
      break;
  }
  return reason;
}

std::u16string FailureText(HostsFailure f) {
  f.path = platform::FullPath(f.path);
  if (f.error.refusal.kind != platform::Refusal::Kind::None) return RefusalText(f);
  const std::u16string reason = ErrorReason(f.error);
  switch (f.kind) {
    case HostsFailure::Kind::Read:
      return u"无法读取Hosts文件：\n" + f.path + u"\n\n" + reason;
    case HostsFailure::Kind::Write: {
      if (f.error.written)
        return u"Hosts文件已写入新的内容：\n" + f.path + u"\n\n但写入之后出了问题：" + reason +
               u"\n\n另一个程序在这次写入时追加到Hosts文件的内容可能没有保留下来，请检查Hosts文件。";
      std::u16string text = u"无法写入Hosts文件：\n" + f.path + u"\n\n" + reason;
      if (f.error.readOnly)
        text += u"\n\nHosts文件被设为只读。";
      else if (f.error.denied)
        text += u"\n\n修改Hosts文件需要管理员权限（Linux上为root权限）。";
      return text + u"\n\nHosts文件保持原样。";
    }
    case HostsFailure::Kind::Backup:
      return u"写入前无法保存Hosts文件原来的内容：\n" + f.path + u"\n\n" + reason +
             u"\n\n没有这份备份就不写入，Hosts文件保持原样。";
    case HostsFailure::Kind::Changed:
      if (f.error.code != 0)
        return u"写入后无法读回Hosts文件：\n" + f.path + u"\n\n" + reason + u"\n\n请检查Hosts文件。";
      return u"写入后读回的Hosts文件与写入的内容不同：\n" + f.path +
             u"\n\n可能是另一个程序（例如安全软件）修改了它，或阻止了这次修改。请检查Hosts文件。";
    case HostsFailure::Kind::Unrepresentable:
      return u"无法写入Hosts文件：\n" + f.path + u"\n\n第" + Number(f.line) + u"行第" + Number(f.column) +
             u"列的字符“" + platform::UnitsOf(f.character) + u"”（U+" + Number(f.character, 16, 4) + u"）无法用系统代码页" +
             Number(platform::AnsiCodePage()) + u"表示，请删除或替换它。\n\nHosts文件保持原样。";
  }
  return std::u16string();
}

}  // namespace ui
