#pragma once
// The music document: the song's settings, the master sound engine, the three
// collections, the transport and the audio loop that plays the document
// through the wave devices block by block.
//
// Threads. The audio callback and the user-interface thread share the
// document; Lock serialises them (what may be done under it is said there).
// Operations of the document marked "takes Lock" lock it themselves: call
// them without holding it. Everything else that touches voices, events,
// cursors, queues, position, state or the collections (live keys through
// Tracks, edits of the windows) runs with Lock held, briefly, or with the
// devices closed.
#include "engine/AudioSettings.h"
#include "engine/Collections.h"
#include "engine/MusicObject.h"
#include "engine/SoundEngine.h"
#include "engine/Tracks.h"
#include "engine/WaveDevice.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tonaria {

// The transport state changed: Sender is the document (transport) or its
// tracks collection (end of the song, Clear, load), State the new state. It is
// called with Lock held, so a handler never takes Lock itself. At the end of
// the song the sequencer calls it on the audio thread: there a handler calls
// nothing of the windows and allocates nothing; it leaves the state in an
// atomic for the user-interface thread to pick up.
using TMusicStateEvent = std::function<void(TMusicObject* Sender, int32_t State)>;
// After the document's body has been saved, loaded or merged: a handler may
// write or read data of its own behind it. Called on the user-interface
// thread: for a save without Lock while the devices may run, for a load or
// a merge with the devices closed.
using TMusicStreamEvent = std::function<void(TMusicObject* Sender, TStream& Stream)>;

constexpr int32_t AudioBlockBytes = MaxFramesPerBlock * 4; // 1920
constexpr int32_t ReservedStringCount = 4;
constexpr int32_t ReservedByteCount = 128;

class TMusic : public TMusicObject {
public:
  // AOwner is the window that owns the document; the engine keeps it only.
  // User-interface thread.
  explicit TMusic(void* AOwner = nullptr, bool AOpenAudio = false);
  // Closes the devices first. User-interface thread.
  ~TMusic() override;

  // Clears Modified; nothing else.
  void Clear() override;
  std::string TypeName() const override { return "Music"; }
  // The .Music / .Template body. User-interface thread. The save runs
  // without Lock, with the devices closed or inside WriteObjectFile, whose
  // copies of the tracks it writes from while the audio thread records. The
  // load runs with the devices closed; a damaged stream raises EFormatError /
  // EReadError and leaves the document as it was.
  void SaveToStream(TStream& Stream) override;
  void LoadFromStream(TStream& Stream) override;
  // Appends the stream's instruments, systems and tracks; appended tracks
  // name the appended instruments and systems.
  void MergeFromStream(TStream& Stream) override;

  // Transport. User-interface thread; each takes Lock.
  void Play();
  void Record();
  void Pause();
  void Stop();
  // Keeps what the audio thread records into ready (TTakeReserve): while
  // the document records, stock for each armed wave track and room in its
  // event list; otherwise it lets the stock go. Frees the blocks that takes
  // have outgrown. The idle timer calls it; Record fills the stock first.
  // User-interface thread; takes Lock, briefly, and allocates without it.
  void KeepRecordingRoom();

  // Writes the document file; an empty name saves under FileName. The bytes
  // are built as WriteObjectFile builds them and written outside Lock; file
  // errors reach the caller and leave FileName as it was, and Modified set
  // if it was. Modified is cleared as the save copies the document, so what
  // is recorded meanwhile, which the file does not hold, marks it again.
  // Progress hears both passes, building the bytes and writing them, as one
  // count of twice the file's size. User-interface thread; takes Lock, and
  // calls Progress without it.
  void Save(const std::string& AFileName, const TProgress& Progress = {});
  // Writes the file form of Item (as WriteObjectFile builds it) to FileName,
  // Progress heard as by Save; errors reach the caller. User-interface
  // thread; takes Lock, and calls Progress without it.
  void SaveObjectFile(TMusicObject& Item, const std::string& FileName,
                      const TProgress& Progress = {});
  // Appends the file form of Item (the document itself, one of its tracks or
  // another of its objects) to M while the devices may run. Lock is held only
  // to copy what the callback may change meanwhile, the event lists of the
  // tracks it records into or sorts (TTrack::BeginSave), and to drop that
  // copy again: never while samples or recordings are copied. User-interface
  // thread; takes Lock. Progress (WriteDocument) is called without it.
  void WriteObjectFile(TMusicObject& Item, TMemoryStream& M, const TProgress& Progress = {});
  // Into, a track that no other thread reaches, takes Source's stored form
  // (TTrack::CopyStored) while the devices may run, without going through a
  // stream. Lock is held only as for a save of Source: to copy its event
  // list where the callback may change it, and to drop that copy again.
  // User-interface thread; takes Lock, and calls Progress without it.
  void CopyTrack(TTrack& Source, TTrack& Into, const TProgress& Progress = {});
  // Loads a document file and returns the document's name ('' when the file
  // does not exist); Result (when given) tells which of the three it was. A
  // missing file only becomes FileName. A wrong or damaged file is refused:
  // a message shown, nothing loaded, FileName and Modified as they were, as
  // after an open error. The devices are closed around the load and open
  // again afterwards, also when the file cannot be read. Progress hears the
  // bytes read of the file's size, with the devices closed. User-interface
  // thread.
  std::string Open(const std::string& AFileName, TLoadResult* Result = nullptr,
                   const TProgress& Progress = {});
  // Makes a Standard MIDI File the document, on "Default.Template" (MidiImport.cpp).
  // A file that cannot be read or is too large raises before the document
  // changes (EFOpenError, EReadError, EMidiFileError); one whose tracks
  // cannot get their memory raises EMidiFileError and leaves the document
  // as the template's open left it. The tracks are built and sorted aside:
  // Lock is held only to take out and put in their lists and the track
  // list. User-interface thread; takes Lock.
  void ImportMidi(const std::string& FileName);

  // Open and close both devices; each does nothing when they already are in
  // the wanted state. OpenAudio sleeps BufferCount x 12 ms after queuing the
  // output ring and again after the input ring, CloseAudio once before it
  // stops the devices; neither waits for the device thread while holding
  // Lock. User-interface thread.
  void OpenAudio();
  void CloseAudio();
  // The callback of both devices: renders a returned output block, records a
  // full input block. Audio thread; takes Lock.
  void WaveCallback(void* Extra, uint16_t Message, uint32_t Param1, uint32_t Param2);
  // Runs one sequencer step, renders every engine and mixes Frames frames
  // (taken within 0 .. 480) into Buffer; returns the frames it wrote, the
  // count so clamped. Audio thread under Lock, or the wave export with the
  // devices closed. Allocates nothing.
  int32_t RenderBlock(int16_t* Buffer, int32_t Frames);
  // The 1920 bytes of the output (input) block that comes back next, for the
  // wave display. User-interface thread; takes Lock.
  void CopyOutBuffer(void* Dest);
  void CopyInBuffer(void* Dest);

  std::array<std::string, ReservedStringCount> ReservedStrings;
  uint16_t ReservedWord = 0;
  int32_t OutputMode = omStereo; // a TOutputMode
  // Song units per millisecond, in hundredths: 100 plays 240 quarter notes a minute.
  int32_t Tempo = 100;
  std::array<uint8_t, ReservedByteCount> ReservedBytes{};
  // Declared before the collections, so that it is 0 before they are built;
  // the clearing of the default track then marks the document, which counts
  // as modified until a load or a save clears the flag. Atomic: the audio
  // thread marks it as it records a take, the user-interface thread reads it
  // without Lock before it asks to save.
  std::atomic<uint8_t> Modified = 0;
  // The master engine: its Volume and Pan are the gains of the mix, its Key,
  // Octave and Tune apply to every note, and it plays the metronome.
  TSoundEngine Engine;
  TInstruments Instruments;
  TSystems Systems;
  TTracks Tracks;
  uint8_t MetronomeLong = 0;  // a click every bar (UnitsPerBar)
  uint8_t MetronomeShort = 0; // a click every beat (UnitsPerQuarter)
  int32_t State = msStopped;
  // Notes held on armed tracks that accept them, bit (note and 255).
  std::bitset<256> PressedKeys;

  TWaveDevice WaveOut;
  int16_t OutBlocks[MaxBufferCount][MaxFramesPerBlock * 2] = {};
  TWaveHeader OutHeaders[MaxBufferCount];
  int32_t NextOutBlock = 0; // the output block the device returns next
  TWaveDevice WaveIn;
  int16_t InBlocks[MaxBufferCount][MaxFramesPerBlock * 2] = {};
  TWaveHeader InHeaders[MaxBufferCount];
  int32_t NextInBlock = 0; // the input block the device fills next

  TMusicStateEvent OnStateChange;
  TMusicStreamEvent OnSave;
  TMusicStreamEvent OnLoad;
  TMusicStreamEvent OnMerge;
  uint8_t AudioOpen = 0; // 1 while the devices are open; the callback does nothing at 0
  // Milliseconds of audio rendered: +10 per output block.
  int64_t Clock = 0;
  std::string FileName;

  // The engine lock. The audio callback holds it for every block it renders
  // or records, so whoever else holds it holds up the sound: only to read or
  // set what the audio thread uses (the transport, positions, voices, live
  // keys, tracks' flags and event lists, the collections' items), to take
  // out what is to be freed and to put in what was built detached. Never
  // under it: building, loading, sorting or freeing events, takes, tracks or
  // instruments, file I/O, waiting for a dialog, a sleep or the device
  // thread, and window work other than the state-change handler's. What only
  // the user-interface thread changes (the collections' items, instruments'
  // samples, tracks' stored fields) that thread may read without it.
  std::mutex Lock;
  void* AppOwner = nullptr;

private:
  struct TSaving {
    TSaving(TMusic& AM, const std::vector<TTrack*>& AHeld);
    ~TSaving();
    TSaving(const TSaving&) = delete;
    TSaving& operator=(const TSaving&) = delete;
    void End();
    TMusic& M;
    const std::vector<TTrack*>& Held;
  };
  void DoStop();
  void PrepareTransport(); // what Play and Record share
  void Announce(int32_t AState);
  void ClearAllVoices();
  // ImportMidi's work; ImportMidi turns a failed allocation into the
  // damaged-file message.
  void ImportMidiFile(const std::string& FileName);
  // The ring as opened: block count and frames per block, fixed until closed.
  int32_t FRingBlocks = 0;
  int32_t FRingFrames = 0;
};

} // namespace tonaria
