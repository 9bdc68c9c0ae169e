// The user-interface thread plays live keys and drives the transport while a
// device thread renders and records: under ThreadSanitizer nothing races.
#include "engine/Music.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tonaria;

TEST(AudioThreads, LiveKeysAndTransportWhileTheDeviceRenders) {
  SetWaveBackend(TWaveBackend::wbManual);
  BufferCount = 4;
  TMusic M;
  {
    std::lock_guard L(M.Lock);
    TTrack* Keys = M.Tracks.Get(0);
    Keys->Armed = 1;
    Keys->AddEvent(EventNoteOn, 1, 60, 100, 0, 300);
    TTrack* Wave = M.Tracks.Get(M.Tracks.AddNew(0));
    Wave->Kind = tkWave;
    Wave->Armed = 1;
    M.MetronomeLong = 1;
  }
  M.OpenAudio();
  const THWave Out = M.WaveOut.Handle, In = M.WaveIn.Handle;
  std::atomic<bool> Run{true};
  std::atomic<int> Blocks{0};
  std::thread Device([&] {
    std::vector<int16_t> Buf(FramesPerBlock * 2, 123);
    while (Run) {
      ManualWaveOutPlay(Out, Buf.data(), static_cast<uint32_t>(Buf.size() * 2));
      ManualWaveInRecord(In, Buf.data(), static_cast<uint32_t>(Buf.size() * 2));
      ++Blocks;
      std::this_thread::yield();
    }
  });

  uint8_t Display[AudioBlockBytes];
  for (int I = 0; I < 600; ++I) {
    {
      std::lock_guard L(M.Lock);
      M.Tracks.KeyEvent(EventNoteOn, I % 12, 60 + I % 12, 0, 100);
      M.Tracks.KeyEvent(I % 3 ? EventNoteOff : EventPedalDown, I % 12, 60 + I % 12, 0, 0);
    }
    switch (I % 60) {
    case 0:
      M.Play();
      break;
    case 10:
      M.Pause();
      break;
    case 20:
      M.Record();
      break;
    case 30:
      M.Pause();
      break;
    case 40: {
      std::lock_guard L(M.Lock);
      M.Tracks.SetPosition(I);
      break;
    }
    case 50:
      M.Stop();
      break;
    }
    M.CopyOutBuffer(Display);
    M.CopyInBuffer(Display);
    if (I % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Closing while the device thread still delivers blocks.
  M.CloseAudio();
  Run = false;
  Device.join();
  EXPECT_GT(Blocks.load(), 0);
  EXPECT_EQ(M.AudioOpen, 0);
  SetWaveBackend(TWaveBackend::wbSDL);
}
