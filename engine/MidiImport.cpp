// The import of a Standard MIDI File into the document: one music track per
// channel on the default template, with the pedal and the file's tempo.
#include "engine/AudioSettings.h"
#include "engine/MidiFile.h"
#include "engine/Music.h"
#include "engine/MusicObject.h"
#include "engine/Tracks.h"
#include "routines/PathRoutines.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace tonaria {

namespace {

constexpr int32_t MidiChannels = 16;
constexpr int32_t MidiDrumChannel = 9; // channel 10 as players count
constexpr int32_t DrumInstrument = 1;
constexpr int32_t MelodyInstrument = 2;
constexpr int32_t PedalKey = 32;
constexpr uint8_t SustainController = 64;

// Song time of a tick count, or false when it lies outside what an event's
// 32-bit time can hold (a damaged file's running time can reach there).
bool SongTime(int64_t Ticks, double Factor, int64_t& Units) {
  double R = std::nearbyint(double(Ticks) * Factor);
  if (!(R >= double(std::numeric_limits<int32_t>::min()) &&
        R <= double(std::numeric_limits<int32_t>::max())))
    return false;
  Units = static_cast<int64_t>(R);
  return true;
}

bool FitsInt32(int64_t V) {
  return V >= std::numeric_limits<int32_t>::min() && V <= std::numeric_limits<int32_t>::max();
}

} // namespace

void TMusic::ImportMidi(const std::string& FileName) {
  try {
    ImportMidiFile(FileName);
  } catch (const std::bad_alloc&) {
    throw EMidiFileError(DamagedFileMessage(FileName, OutOfMemoryReason));
  } catch (const std::length_error&) {
    throw EMidiFileError(DamagedFileMessage(FileName, OutOfMemoryReason));
  }
}

void TMusic::ImportMidiFile(const std::string& FileName) {
  // Read first: a file that cannot be read ends the import before the
  // document is touched.
  TMidiFile Midi;
  Midi.SetFilename(FileName);
  Midi.ReadFile();

  // Each note becomes two events and each pedal change one, on the track of
  // its channel, whose events are counted in 32 bits. Their room is taken
  // before the document changes: a file whose events cannot get it leaves the
  // document as it was.
  std::array<std::vector<TTrackEvent>, MidiChannels> Room;
  {
    std::array<int64_t, MidiChannels> Need{};
    for (int32_t T = 0; T < Midi.NumberOfTracks(); ++T) {
      TMidiTrack* MidiTrack = Midi.GetTrack(T);
      for (int32_t I = 0; I < MidiTrack->EventCount(); ++I) {
        const PMidiEvent E = MidiTrack->GetEvent(I);
        const uint8_t Kind = E->Status & 0xF0;
        Need[E->Status & 0x0F] += Kind == 0x90 ? 2 : Kind == 0xB0 ? 1 : 0;
      }
    }
    for (int32_t C = 0; C < MidiChannels; ++C) {
      if (Need[C] > std::numeric_limits<int32_t>::max())
        throw EMidiFileError(DamagedFileMessage(
            FileName, "channel " + std::to_string(C + 1) + " holds more events than a track can"));
      Room[C].reserve(static_cast<size_t>(Need[C]));
    }
  }
  // The room goes to a channel's track when it is first used.
  auto ChannelTrack = [this, &Room](int32_t Channel) {
    TTrack* Track = Tracks.Get(Channel);
    std::vector<TTrackEvent>& R = Room[Channel];
    if (R.capacity() > 0) {
      if (Track->Events.empty())
        Track->Events.swap(R);
      else
        Track->Events.reserve(Track->Events.size() + R.capacity());
      std::vector<TTrackEvent>().swap(R);
    }
    return Track;
  };

  int32_t Quarter4 = Midi.TicksPerQuarter() * 4;
  double Factor = Midi.TicksPerQuarter() < 1 ? 1000.0 / 480.0 : 1000.0 / double(Quarter4);

  // The template becomes the document; when it is missing the current
  // document takes the import. Open closes and reopens the devices itself.
  Open(AppPath("Default.Template"));

  std::lock_guard<std::mutex> Guard(Lock);
  Name = PathNameOnly(FileName, 0);
  Tempo = static_cast<int32_t>(std::nearbyint(double(Midi.Bpm()) / 2.4));

  for (int32_t T = 0; T < Midi.NumberOfTracks(); ++T) {
    TMidiTrack* MidiTrack = Midi.GetTrack(T);
    for (int32_t I = 0; I < MidiTrack->EventCount(); ++I) {
      PMidiEvent E = MidiTrack->GetEvent(I);
      int32_t Channel = E->Status & 0x0F;
      uint8_t Kind = E->Status & 0xF0;
      if (Kind == 0x80 || Kind == 0x90) {
        // Channel tracks are set up as their notes arrive, always one beyond.
        int32_t N = Tracks.CountInGroup(-1);
        if (N - 1 <= Channel) {
          for (int32_t J = N - 1; J <= Channel; ++J) {
            Tracks.AddNew(0);
            TTrack* Track = Tracks.Get(J);
            Track->Kind = tkMusic;
            Track->Name = std::to_string(J);
            Track->InstrumentIndex = MelodyInstrument;
          }
        }
      }
      switch (Kind) {
      case 0x90: {
        int32_t Id = RandomInt(2147483647);
        if (E->Length < 1) E->Length = 1;
        // Data bytes of 128 and more are damage: no key or velocity has them.
        if (E->Ticks < 0 || E->Data2 == 0 || E->Data1 > 127 || E->Data2 > 127) break;
        int64_t Time, Duration;
        if (!SongTime(E->Ticks, Factor, Time) || !SongTime(E->Length, Factor, Duration)) break;
        if (!FitsInt32(Time + Duration)) break;
        TTrack* Track = ChannelTrack(Channel);
        Track->AddEvent(EventNoteOn, Id, E->Data1, E->Data2 * 2, int32_t(Time), int32_t(Duration));
        Track->AddEvent(EventNoteOff, Id, E->Data1, -1, int32_t(Time + Duration), -1);
        break;
      }
      case 0xB0: {
        if (E->Data1 != SustainController || (E->Data2 != 0 && E->Data2 != 127)) break;
        int64_t Time;
        if (E->Ticks < 0 || !SongTime(E->Ticks, Factor, Time)) break;
        ChannelTrack(Channel)->AddEvent(E->Data2 == 0 ? EventPedalUp : EventPedalDown, 0, PedalKey,
                                        0, int32_t(Time), -1);
        break;
      }
      case 0xC0:
        // The program number is not used: drums or melody by the channel.
        Tracks.Get(Channel)->InstrumentIndex =
            Channel == MidiDrumChannel ? DrumInstrument : MelodyInstrument;
        break;
      default:
        break;
      }
    }
  }

  // Track 0 always stays; empty tracks behind it go, "9" plays the drums.
  int32_t Index = 1;
  while (Index < Tracks.CountInGroup(-1)) {
    TTrack* Track = Tracks.Get(Index);
    if (Track->Name == "9") Track->InstrumentIndex = DrumInstrument;
    if (Track->EventCount() == 0)
      Tracks.Delete(Index);
    else
      ++Index;
  }
  Tracks.RemoveStartBlank();
}

} // namespace tonaria
