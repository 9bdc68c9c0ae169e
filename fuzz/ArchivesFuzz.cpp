// Lists arbitrary bytes as each of the nine archive kinds: no input may crash
// a lister, read outside its buffers, walk for ever or raise, but for the tar
// lister's conversion error on a size field that is no number.
#include "platform/Convert.h"
#include "platform/Streams.h"
#include "routines/ListFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tonaria;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string Bytes(reinterpret_cast<const char*>(Data), Size);
  TFileFilter Filter = MakeFilter("*", -1, "", -1);
  for (int32_t K = akZip; K <= akLzh; ++K) {
    const auto Kind = static_cast<TArchiveKind>(K);
    TStringList Strings;
    TFileLister Lister(Filter, Strings, lfObjects, 0);
    TMemoryStream S(Bytes);
    // A folder inside the archive, so that the zip lister's selection runs too.
    try {
      Lister.ListArchiveStream(Kind, S, "\\a.zip", "songs", Kind == akZip && (Size & 1));
    } catch (const EConvertError&) {
      if (Kind != akTar) std::abort();
    }
  }
  return 0;
}
