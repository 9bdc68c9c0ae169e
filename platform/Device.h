#pragma once
// Stand-ins for the handheld's device services that the application object
// drives: the display orientation, the notification LEDs (the last one is the
// vibration motor) and the priority of the user-interface thread. Each keeps
// the value the program set so that the behaviour around it can be observed;
// the desktop has no motor and no rotating display, so nothing else happens.
// User-interface thread only.
#include <chrono>
#include <cstdint>

namespace tonaria {

// Display-orientation codes: 0 upright, 1 = 90, 2 = 180, 3 = 270 degrees.
void ChangeDisplayOrientation(std::int32_t Orientation);
std::int32_t DisplayOrientation(); // last value applied, 0 at start
int DisplayOrientationChanges();   // calls made so far
void ResetDisplayOrientation();    // back to 0 with no calls counted

// Notification LEDs. Indices outside 0..count-1 are ignored, as the device does.
int NLedCount();
void SetNLedCount(int Count);             // 1 unless a test says otherwise
void NLedSetDevice(int Index, int State); // 0 off, 1 on
int NLedState(int Index);                 // -1 for no such LED
struct TLedChange {
  int Index = -1;
  int State = 0;
  std::chrono::steady_clock::time_point Time;
};
TLedChange NLedLastOn();  // the last switch-on that took effect
TLedChange NLedLastOff(); // the last switch-off that took effect
int NLedChanges();        // calls that took effect

// Thread priority levels of the handheld.
constexpr int tpAboveNormal = 2, tpNormal = 3, tpIdle = 7;
// The level is kept for the calling thread; on the real system only what can
// be undone is applied: idle puts the thread under batch scheduling, every
// other level gives it normal scheduling back (raising priority above normal
// needs rights a desktop program does not have).
void SetThreadPriority(int Level);
int ThreadPriority(); // level of the calling thread, 3 at start

} // namespace tonaria
