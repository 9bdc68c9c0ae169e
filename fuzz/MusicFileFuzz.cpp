// Reads arbitrary bytes as a .Music body (loaded or merged) or as the body of
// a single object's file (.Instrument, .System, .Track). A load that fails
// must leave the document as it was, and what saves must load again.
//
// Built twice: fuzz_music_file only loads and saves, so that its time goes
// to the loaders; fuzz_music_play (with TONARIA_FUZZ_PLAY) also plays and
// records the document for nine blocks, so that loaded counts, loop points
// and indexes reach the sequencer and the engines.
#include "engine/Music.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace tonaria;

namespace {

std::string Body(TMusicObject& O) {
  TMemoryStream S;
  O.SaveToStream(S);
  return S.Bytes();
}

void Play([[maybe_unused]] TMusic& M) {
#ifdef TONARIA_FUZZ_PLAY
  int16_t Block[MaxFramesPerBlock * 2];
  M.Play();
  {
    std::lock_guard L(M.Lock);
    M.Tracks.KeyEvent(EventNoteOn, 1, 60, 0, 100);
  }
  for (int I = 0; I < 6; ++I) {
    M.Clock += 10;
    M.RenderBlock(Block, MaxFramesPerBlock);
  }
  M.Record();
  for (int I = 0; I < 3; ++I) {
    M.Clock += 10;
    M.RenderBlock(Block, MaxFramesPerBlock);
  }
  M.Stop();
#endif
}

// Document Slot (0 to 2) as a new document is. The loading target keeps three
// documents and sets each back by loading the body of a new one, since a new
// document (most of a megabyte) costs more than most loads; the playing
// target makes new ones, as playing leaves state that no body holds.
TMusic& NewDocument(int Slot) {
#ifdef TONARIA_FUZZ_PLAY
  static std::unique_ptr<TMusic> Docs[3];
  Docs[Slot] = std::make_unique<TMusic>();
  return *Docs[Slot];
#else
  static TMusic Docs[3];
  static const std::string New = Body(Docs[0]);
  TMemoryStream S(New);
  Docs[Slot].LoadFromStream(S);
  return Docs[Slot];
#endif
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  // Every input starts from a new document and the same random ids, so what
  // the fuzzer finds replays on its own.
  MusicRandom.seed(1);
  TMusic& M = NewDocument(0);
  const std::string Bytes(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  TMemoryStream S(Bytes);
  const int Op = Data[0] % 6;
  switch (Op) {
  case 0:
  case 1:
  case 2: {
    // 2: the same bytes merged into the document they loaded, so that the
    // merge meets a document with content of its own.
    std::string Before = Body(M);
    try {
      if (Op == 1)
        M.MergeFromStream(S);
      else
        M.LoadFromStream(S);
      if (Op == 2) {
        Before = Body(M);
        TMemoryStream Again(Bytes);
        M.MergeFromStream(Again);
      }
    } catch (const EStreamError&) {
      if (Body(M) != Before) std::abort();
      return 0;
    }
    Play(M);
    // What saves must load. One load may still add the sine sample to an
    // instrument 0 that lacks key 0; after it the body stays the same.
    TMusic& Again = NewDocument(1);
    TMusic& Twice = NewDocument(2);
    TMemoryStream Back(Body(M));
    Again.LoadFromStream(Back);
    const std::string Once = Body(Again);
    TMemoryStream Back2(Once);
    Twice.LoadFromStream(Back2);
    if (Body(Twice) != Once) std::abort();
    break;
  }
  case 3:
  case 4: {
    std::unique_ptr<TMusicObject> O;
    if (Op == 3)
      O = std::make_unique<TInstrument>(&M, -1);
    else
      O = std::make_unique<TSystem>(&M, -1);
    std::string Empty = Body(*O);
    try {
      O->LoadFromStream(S);
    } catch (const EStreamError&) {
      if (Body(*O) != Empty) std::abort();
      return 0;
    }
    // The loaded item plays as the document's instrument or system 1.
    TMusicCollection& C = Op == 3 ? static_cast<TMusicCollection&>(M.Instruments)
                                  : static_cast<TMusicCollection&>(M.Systems);
    C.Items.push_back(std::move(O));
    M.Tracks.Get(0)->Armed = 1;
    M.Tracks.Get(0)->InstrumentIndex = C.Count() - 1;
    M.Tracks.Get(0)->SystemIndex = C.Count() - 1;
    Play(M);
    Body(M);
    break;
  }
  default: {
    auto T = std::make_unique<TTrack>(&M, 0);
    std::string Empty = Body(*T);
    try {
      T->LoadFromStream(S);
    } catch (const EStreamError&) {
      if (Body(*T) != Empty) std::abort();
      return 0;
    }
    T->Armed = 1;
    M.Tracks.Items.push_back(std::move(T));
    Play(M);
    Body(M);
    break;
  }
  }
  return 0;
}
