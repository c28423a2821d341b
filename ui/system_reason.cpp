#include "ui/system_reason.h"

#include <string_view>

#include "text/utf8.h"

namespace ui {
namespace {

std::u16string_view Words(platform::Cause cause) {
  using Cause = platform::Cause;
  switch (cause) {
    case Cause::Denied:
      return u"没有访问权限。";
    case Cause::NotPermitted:
      return u"不允许这项操作。";
    case Cause::ReadOnlyFileSystem:
      return u"文件系统是只读的。";
    case Cause::NoSpace:
      return u"磁盘空间不足。";
    case Cause::OverQuota:
      return u"超出了磁盘配额。";
    case Cause::InputOutput:
      return u"读写设备时出错。";
    case Cause::NotFound:
      return u"找不到这个文件或文件夹。";
    case Cause::NotAFolder:
      return u"路径中的某一项不是文件夹。";
    case Cause::AFolder:
      return u"这是一个文件夹。";
    case Cause::LinkLoop:
      return u"经过的符号链接太多，可能是链接绕成了圈。";
    case Cause::NameTooLong:
      return u"文件名或路径太长。";
    case Cause::Busy:
      return u"设备或资源正忙。";
    case Cause::TextBusy:
      return u"这个文件正作为程序运行，不能写入。";
    case Cause::Exists:
      return u"文件已存在。";
    case Cause::CrossDevice:
      return u"不能在两个文件系统之间移动或链接文件。";
    case Cause::ProcessFiles:
      return u"本程序打开的文件太多。";
    case Cause::SystemFiles:
      return u"系统中打开的文件太多。";
    case Cause::NoMemory:
      return u"内存不足。";
    case Cause::FileTooLarge:
      return u"文件太大。";
    case Cause::Invalid:
      return u"参数无效。";
    case Cause::TryAgain:
      return u"资源暂时不可用，请稍后再试。";
    case Cause::Interrupted:
      return u"操作被中断了。";
    case Cause::Stale:
      return u"网络文件系统上的这个文件已失效。";
    case Cause::TimedOut:
      return u"操作超时。";
    case Cause::NoDevice:
      return u"没有这个设备。";
    case Cause::NotSupported:
      return u"不支持这项操作。";
    case Cause::NotImplemented:
      return u"系统没有这项功能。";
    case Cause::FolderNotEmpty:
      return u"文件夹不是空的。";
    case Cause::TooManyLinks:
      return u"链接太多。";
    case Cause::BadDescriptor:
      return u"文件描述符无效。";
    case Cause::BadCharacters:
      return u"有无效或不完整的多字节字符。";
    case Cause::BrokenPipe:
      return u"管道已断开。";
    case Cause::Overflow:
      return u"数值太大，放不下。";
    case Cause::NoProcess:
      return u"没有这个进程。";
    case Cause::NotExecutable:
      return u"这个程序的格式无法执行。";
    case Cause::ArgumentsTooLong:
      return u"参数太长。";
    case Cause::None:
    case Cause::Other:
      break;
  }
  return {};
}

std::u16string Number(int code) { return platform::FromUtf8(std::to_string(static_cast<unsigned>(code))); }

}  // namespace

std::u16string SystemReason(const platform::Error& error) {
  if (const std::u16string_view words = Words(error.cause); !words.empty()) return std::u16string(words);
  if (error.reason.empty() && error.code != 0) return u"错误代码" + Number(error.code);
  std::u16string reason = platform::FromUtf8(error.reason);
  if (error.cause == platform::Cause::Other) reason += u"（错误代码" + Number(error.code) + u"）";
  return reason;
}

}  // namespace ui
