/*
 * Keeps in process-wide variables what the program last set for the display orientation and the
 * LEDs, counting the calls that took effect, and keeps a priority level for each thread.
 */
#include "platform/Device.h"

#include <pthread.h>
#include <sched.h>

namespace tonaria {

namespace {

std::int32_t GOrientation = 0;
int GOrientationChanges = 0;

constexpr int MaxLeds = 8;
int GLedCount = 1;
int GLedStates[MaxLeds] = {};
TLedChange GLastOn, GLastOff;
int GLedChanges = 0;

// Thread-local, so each thread reads back its own level, starting at tpNormal.
thread_local int GThreadLevel = tpNormal;

} // namespace

void ChangeDisplayOrientation(std::int32_t Orientation) {
  GOrientation = Orientation;
  ++GOrientationChanges;
}

std::int32_t DisplayOrientation() {
  return GOrientation;
}
int DisplayOrientationChanges() {
  return GOrientationChanges;
}

void ResetDisplayOrientation() {
  GOrientation = 0;
  GOrientationChanges = 0;
}

int NLedCount() {
  return GLedCount;
}

void SetNLedCount(int Count) {
  // The count is clamped to 0..MaxLeds (12 gives 8), and every LED is switched off again.
  GLedCount = Count < 0 ? 0 : (Count > MaxLeds ? MaxLeds : Count);
  for (int& S : GLedStates)
    S = 0;
}

void NLedSetDevice(int Index, int State) {
  // An out-of-range index returns before anything is stored or counted.
  if (Index < 0 || Index >= GLedCount) return;
  GLedStates[Index] = State;
  TLedChange C{Index, State, std::chrono::steady_clock::now()};
  (State != 0 ? GLastOn : GLastOff) = C;
  ++GLedChanges;
}

int NLedState(int Index) {
  return Index < 0 || Index >= GLedCount ? -1 : GLedStates[Index];
}
TLedChange NLedLastOn() {
  return GLastOn;
}
TLedChange NLedLastOff() {
  return GLastOff;
}
int NLedChanges() {
  return GLedChanges;
}

void SetThreadPriority(int Level) {
  GThreadLevel = Level;
  sched_param P{};
  // Both non-realtime policies take only priority 0.
  P.sched_priority = 0;
  // Both policies are open to an unprivileged thread in either direction.
  pthread_setschedparam(pthread_self(), Level >= tpIdle ? SCHED_BATCH : SCHED_OTHER, &P);
}

int ThreadPriority() {
  return GThreadLevel;
}

} // namespace tonaria
