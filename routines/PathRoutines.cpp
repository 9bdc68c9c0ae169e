#include "routines/PathRoutines.h"

#include "routines/StringRoutines.h"

#include <cstring>

namespace tonaria {

std::string ProgramFileName;

namespace {

constexpr char PathDelims[2] = {DeviceSeparator, '/'};
constexpr char DriveDelim = DriveDelimiter;

// Any style other than 1 is the device style: every caller passes 0.
char Delim(int32_t Style) {
  return PathDelims[Style == psUrl ? 1 : 0];
}

// Index of the last character that is D or ':', npos when there is none.
size_t LastDelim(const std::string& Path, char D) {
  // One backward search per character: find_last_of with a set of two walks
  // the set for every character, most of the work of listing long names.
  const auto* A = static_cast<const char*>(memrchr(Path.data(), D, Path.size()));
  const auto* B = static_cast<const char*>(memrchr(Path.data(), DriveDelim, Path.size()));
  if (!A || (B && B > A)) A = B;
  return A ? static_cast<size_t>(A - Path.data()) : std::string::npos;
}

} // namespace

std::string JoinWith(const std::string& A, const std::string& B, char Sep) {
  if (A.empty()) return B;
  if (A.back() == Sep || (!B.empty() && B.front() == Sep)) return A + B;
  return A + Sep + B;
}

std::string PathJoin(const std::string& A, const std::string& B, int32_t Style) {
  return JoinWith(A, B, Delim(Style));
}

std::string AppPath(const std::string& Name) {
  const std::string Folder = PathJoin(PathDir(ProgramFileName, psDevice), "", psDevice);
  return Name.empty() ? Folder : JoinWith(Folder, Name, '\\');
}

std::string PathDir(const std::string& Path, int32_t Style) {
  const char D = Delim(Style);
  const size_t Last = LastDelim(Path, D);
  // P counts characters kept: the position of that delimiter counted from 1.
  size_t P = Last == std::string::npos ? 0 : Last + 1;
  // A lone leading delimiter, one after a drive and a doubled one stay.
  if (P > 1 && Path[P - 1] == D && Path[P - 2] != D && Path[P - 2] != DriveDelim) --P;
  std::string Result = Path.substr(0, P);
  if (Style == psUrl) {
    Result = RemoveAll(Result, UrlHost(Result), false);
    // Without a scheme there is nothing to strip; removing a bare "//" would
    // merge the components on either side of it.
    const std::string Scheme = UrlScheme(Result);
    if (!Scheme.empty()) Result = RemoveAll(Result, Scheme + "//", false);
    const size_t First = Result.find_first_not_of('/');
    Result.erase(0, First == std::string::npos ? Result.size() : First);
  }
  return Result;
}

std::string PathName(const std::string& Path, int32_t Style) {
  const size_t Last = LastDelim(Path, Delim(Style));
  return Last == std::string::npos ? Path : Path.substr(Last + 1);
}

std::string PathExt(const std::string& Path, int32_t Style) {
  const size_t Dot = Path.find_last_of(std::string{'.', Delim(Style), DriveDelim});
  if (Dot == std::string::npos || Path[Dot] != '.') return {};
  return Path.substr(Dot);
}

std::string PathNameOnly(const std::string& Path, int32_t Style) {
  return RemoveAll(PathName(Path, Style), PathExt(Path, Style), false);
}

std::string PathChangeExt(const std::string& Path, const std::string& Ext, int32_t Style) {
  const size_t Dot = Path.find_last_of(std::string{'.', Delim(Style), DriveDelim});
  const std::string Base =
      Dot == std::string::npos || Path[Dot] != '.' ? Path : Path.substr(0, Dot);
  return JoinWith(Base, Ext, '.');
}

std::string UrlScheme(const std::string& Url) {
  const size_t P = Url.find("://");
  return P == std::string::npos ? std::string() : Url.substr(0, P + 1);
}

std::string UrlHost(const std::string& Url) {
  const std::string Scheme = UrlScheme(Url);
  if (Scheme.empty() || LowerCase(Scheme) == "file:") return {};
  size_t I = Scheme.size();
  while (I < Url.size() && Url[I] == '/')
    ++I;
  size_t J = I;
  while (J < Url.size() && Url[J] != '/')
    ++J;
  return Url.substr(I, J - I);
}

std::string IncludeTrailingBackslash(const std::string& Path) {
  return !Path.empty() && Path.back() == '\\' ? Path : Path + '\\';
}

std::string ExcludeTrailingBackslash(const std::string& Path) {
  return !Path.empty() && Path.back() == '\\' ? Path.substr(0, Path.size() - 1) : Path;
}

} // namespace tonaria
