// Reads arbitrary bytes as the file behind the registry, then does what the
// application object does with it: reads the two orientation values and
// writes one back. A value written reads back, also after the store has been
// loaded again from the file it rewrote.
#include "fuzz/FuzzFiles.h"
#include "platform/Registry.h"

#include <cstdio>
#include <cstdlib>

using namespace tonaria;

namespace {

const char* const MotionKey = "ControlPanel\\MotionSensor";
const char* const RotationKey = "System\\GDI\\Rotation";

void ReadValue(TRootKey Root, const char* Key, const char* Name) {
  TRegistry R(KEY_READ);
  R.RootKey = Root;
  if (!R.OpenKeyReadOnly(Key) || !R.ValueExists(Name)) return;
  try {
    R.ReadInteger(Name);
  } catch (const ERegistryException&) {
    // a text where a number is expected
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const std::string File = FuzzFileName(".reg");
  WriteFuzzFile(File, Data, Size);
  RegistrySetFileName(File);
  ReadValue(TRootKey::CurrentUser, MotionKey, "AutoOrientation");
  ReadValue(TRootKey::LocalMachine, RotationKey, "Angle");
  {
    TRegistry R;
    R.RootKey = TRootKey::CurrentUser;
    if (!R.OpenKey(MotionKey, true)) std::abort();
    R.WriteInteger("AutoOrientation", 0);
  }
  RegistrySetFileName(File);
  TRegistry R;
  if (!R.OpenKeyReadOnly(MotionKey) || R.ReadInteger("AutoOrientation") != 0) std::abort();
  RegistrySetFileName("");
  std::remove(File.c_str());
  return 0;
}
