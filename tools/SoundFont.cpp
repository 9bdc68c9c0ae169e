/*
 * Parses a sound font file read whole into memory, walking its RIFF chunks with a bounds-checked
 * little-endian reader that throws ESoundFontError on any overrun. The constructor finds the sdta
 * and pdta lists, decodes the smpl chunk into the 16-bit pool, then reads the fixed-size records
 * of the preset, instrument and sample lists. Instruments are resolved first, each zone over its
 * global zone, into regions. Each preset zone then copies its instrument's regions, narrows their
 * ranges and adds its offsets, dropping regions left with an empty range. Find searches the
 * presets in file order.
 */
#include "tools/SoundFont.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace tonaria::sf2 {
namespace {

// Generator operators the regions take.
enum : uint16_t {
  // GeneratorCount sizes the arrays of TZone; Zones skips any operator at or above it.
  GStart = 0,
  GEnd = 1,
  GLoopStart = 2,
  GLoopEnd = 3,
  GStartCoarse = 4,
  GEndCoarse = 12,
  GPan = 17,
  GDelay = 33,
  GAttack = 34,
  GHold = 35,
  GDecay = 36,
  GSustain = 37,
  GRelease = 38,
  GKeyToHold = 39,
  GKeyToDecay = 40,
  GInstrument = 41,
  GKeyRange = 43,
  GVelRange = 44,
  GLoopStartCoarse = 45,
  GAttenuation = 48,
  GLoopEndCoarse = 50,
  GCoarseTune = 51,
  GFineTune = 52,
  GSampleId = 53,
  GSampleModes = 54,
  GScaleTuning = 56,
  GRootKey = 58,
  GeneratorCount = 61
};

// Little-endian reads within one chunk; a read past its end is a damaged file.
class TReader {
public:
  TReader(const uint8_t* Data, size_t Size) : Data(Data), Size(Size) {}
  size_t Left() const { return Size - At; }
  const uint8_t* Next(size_t N) {
    // Comparing with Left() instead of adding N to At cannot overflow, even for a huge 32-bit
    // chunk size.
    if (N > Left()) throw ESoundFontError("sound font: a chunk ends early");
    const uint8_t* P = Data + At;
    At += N;
    return P;
  }
  uint8_t U8() { return *Next(1); }
  uint16_t U16() {
    const uint8_t* P = Next(2);
    return uint16_t(P[0] | P[1] << 8);
  }
  uint32_t U32() {
    const uint8_t* P = Next(4);
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
  }
  std::string Name() {
    const char* P = reinterpret_cast<const char*>(Next(20));
    // A name field is 20 bytes and need not hold a nul; strnlen stops at the first nul or at 20.
    return std::string(P, strnlen(P, 20));
  }
  std::string Tag() { return std::string(reinterpret_cast<const char*>(Next(4)), 4); }

private:
  const uint8_t* Data;
  size_t Size, At = 0;
};

struct TChunk {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
};

// The sub-chunks of a LIST body by their tags (the last of a tag wins).
std::vector<std::pair<std::string, TChunk>> SubChunks(TReader R) {
  std::vector<std::pair<std::string, TChunk>> Out;
  // Eight bytes are a tag and a size; fewer trailing bytes are ignored.
  while (R.Left() >= 8) {
    std::string Tag = R.Tag();
    uint32_t Size = R.U32();
    // A size claiming more than remains throws here through Next.
    const uint8_t* Body = R.Next(Size);
    Out.push_back({Tag, {Body, Size}});
    // Odd-sized bodies are followed by one pad byte (a body of 5 takes 6), skipped only if a byte
    // is left.
    if (Size % 2 && R.Left()) R.Next(1);
  }
  return Out;
}

// Returns the first chunk with the tag in the list's order.
TChunk ChunkOf(const std::vector<std::pair<std::string, TChunk>>& Chunks, const std::string& Tag) {
  for (const auto& [T, C] : Chunks)
    if (T == Tag) return C;
  throw ESoundFontError("sound font: no " + Tag + " chunk");
}

struct TGenerator {
  uint16_t Operator;
  uint16_t Amount;
};
struct TBag {
  uint16_t FirstGenerator;
};

// The generators of one zone, by operator.
struct TZone {
  // Amounts are stored raw; Signed reads them as int16, so 0xFFFF gives -1.
  std::array<uint16_t, GeneratorCount> Amount{};
  std::array<bool, GeneratorCount> Set{};
  bool Has(uint16_t G) const { return Set[G]; }
  int32_t Signed(uint16_t G) const { return int16_t(Amount[G]); }
};

// The zones of item I: bags First[I] up to First[I + 1], each with its
// generators. A first zone that names no instrument (or sample) is the
// global zone; it is returned apart.
std::vector<TZone> Zones(const std::vector<uint16_t>& FirstBag, size_t I,
                         const std::vector<TBag>& Bags, const std::vector<TGenerator>& Gens,
                         uint16_t Terminal, TZone& Global) {
  std::vector<TZone> Out;
  Global = TZone();
  const size_t From = FirstBag[I], To = FirstBag[I + 1];
  // Bags[B + 1] is read for B up to To - 1, so To must be below the bag count.
  if (From > To || To >= Bags.size()) throw ESoundFontError("sound font: bad zone index");
  for (size_t B = From; B < To; ++B) {
    const size_t G0 = Bags[B].FirstGenerator, G1 = Bags[B + 1].FirstGenerator;
    if (G0 > G1 || G1 > Gens.size()) throw ESoundFontError("sound font: bad generator index");
    TZone Z;
    for (size_t G = G0; G < G1; ++G) {
      if (Gens[G].Operator >= GeneratorCount) continue;
      Z.Amount[Gens[G].Operator] = Gens[G].Amount;
      Z.Set[Gens[G].Operator] = true;
      // The terminal operator is stored before the loop stops, so the zone still counts as naming
      // its instrument or sample.
      if (Gens[G].Operator == Terminal) break; // generators after it are ignored
    }
    // Only the item's first zone can become the global one; a later zone without the terminal is
    // dropped.
    if (!Z.Has(Terminal)) {
      if (B == From) Global = Z;
      continue;
    }
    Out.push_back(Z);
  }
  return Out;
}

void Intersect(int32_t& Lo, int32_t& Hi, uint16_t Range) {
  // The low byte is the lowest value, the high byte the highest: 0x3C24 gives 36..60.
  Lo = std::max(Lo, int32_t(Range & 0xFF));
  Hi = std::min(Hi, int32_t(Range >> 8));
}

// The generators a preset zone adds to its instrument's, and the fields of
// a region they give; a region's initial fields are the format's defaults.
constexpr std::pair<uint16_t, int32_t TRegion::*> Additive[] = {
    {GCoarseTune, &TRegion::CoarseTune},
    {GFineTune, &TRegion::FineTune},
    {GScaleTuning, &TRegion::ScaleTuning},
    {GAttenuation, &TRegion::Attenuation},
    {GPan, &TRegion::Pan},
    {GDelay, &TRegion::Delay},
    {GAttack, &TRegion::Attack},
    {GHold, &TRegion::Hold},
    {GDecay, &TRegion::Decay},
    {GSustain, &TRegion::Sustain},
    {GRelease, &TRegion::Release},
    {GKeyToHold, &TRegion::KeyToHold},
    {GKeyToDecay, &TRegion::KeyToDecay}};

// The region of an instrument zone over its global zone, before the preset
// adds its part.
TRegion InstrumentRegion(const TZone& Local, const TZone& Global) {
  auto Value = [&](uint16_t G, int32_t Default) {
    // A local generator replaces the global one; the default applies only when neither zone sets
    // it.
    return Local.Has(G) ? Local.Signed(G) : Global.Has(G) ? Global.Signed(G) : Default;
  };
  TRegion R;
  // Each zone's range is reset to 0..127 before intersecting, so a local range replaces a global
  // one: global 0..60 and local 40..100 give 40..100.
  for (const TZone* Z : {&Global, &Local}) {
    if (Z->Has(GKeyRange))
      R.KeyLo = 0, R.KeyHi = 127, Intersect(R.KeyLo, R.KeyHi, Z->Amount[GKeyRange]);
    if (Z->Has(GVelRange))
      R.VelLo = 0, R.VelHi = 127, Intersect(R.VelLo, R.VelHi, Z->Amount[GVelRange]);
  }
  // Zones returns only zones that set GSampleId, so this value is always present.
  R.Sample = int32_t(Local.Amount[GSampleId]);
  R.RootKey = Value(GRootKey, -1);
  // Only the two low bits are kept, giving 0..3.
  R.SampleModes = Value(GSampleModes, NoLoop) & 3;
  // The coarse generator counts blocks of 32768 points: fine 10 with coarse 2 gives 65546.
  R.StartOffset = Value(GStart, 0) + 32768 * Value(GStartCoarse, 0);
  R.EndOffset = Value(GEnd, 0) + 32768 * Value(GEndCoarse, 0);
  R.LoopStartOffset = Value(GLoopStart, 0) + 32768 * Value(GLoopStartCoarse, 0);
  R.LoopEndOffset = Value(GLoopEnd, 0) + 32768 * Value(GLoopEndCoarse, 0);
  for (const auto& [G, Field] : Additive)
    R.*Field = Value(G, R.*Field);
  return R;
}

// The preset zone's generators are offsets to the instrument's.
void AddPresetZone(TRegion& R, const TZone& Local, const TZone& Global) {
  for (const TZone* Z : {&Global, &Local}) {
    // No reset here, so a preset range narrows the instrument's: 36..60 and 48..72 give 48..60.
    if (Z->Has(GKeyRange)) Intersect(R.KeyLo, R.KeyHi, Z->Amount[GKeyRange]);
    if (Z->Has(GVelRange)) Intersect(R.VelLo, R.VelHi, Z->Amount[GVelRange]);
  }
  for (const auto& [G, Field] : Additive)
    R.*Field += Local.Has(G) ? Local.Signed(G) : Global.Has(G) ? Global.Signed(G) : 0;
}

template <typename T, typename F> std::vector<T> Records(TChunk C, size_t Size, F Read) {
  // Each read lambda must consume exactly Size bytes, or the loop below reads across record
  // boundaries.
  if (C.Size % Size) throw ESoundFontError("sound font: a record chunk has a partial record");
  TReader R(C.Data, C.Size);
  std::vector<T> Out;
  while (R.Left())
    Out.push_back(Read(R));
  return Out;
}

} // namespace

double TimecentsToSeconds(int32_t Timecents) {
  // 0 timecents is one second; -12000 gives 2^-10, about 0.001 s.
  return std::pow(2.0, Timecents / 1200.0);
}

TSoundFont::TSoundFont(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw ESoundFontError(FileName + ": cannot be read");
  std::vector<uint8_t> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  TReader Top(File.data(), File.size());
  if (Top.Left() < 12 || Top.Tag() != "RIFF") throw ESoundFontError(FileName + ": not a RIFF file");
  // The declared size is clamped to what remains, so a truncated file is still parsed.
  const size_t RiffSize = std::min<size_t>(Top.U32(), Top.Left());
  TReader Riff(Top.Next(RiffSize), RiffSize);
  if (Riff.Left() < 4 || Riff.Tag() != "sfbk")
    throw ESoundFontError(FileName + ": not a sound font");
  TChunk Sdta, Pdta;
  for (const auto& [Tag, C] : SubChunks(Riff)) {
    // A LIST body begins with a four-byte kind; its sub-chunks follow.
    if (Tag != "LIST" || C.Size < 4) continue;
    std::string Kind(reinterpret_cast<const char*>(C.Data), 4);
    if (Kind == "sdta") Sdta = {C.Data + 4, C.Size - 4};
    if (Kind == "pdta") Pdta = {C.Data + 4, C.Size - 4};
  }
  if (!Sdta.Data || !Pdta.Data) throw ESoundFontError(FileName + ": no sample or preset data");

  TChunk Smpl = ChunkOf(SubChunks(TReader(Sdta.Data, Sdta.Size)), "smpl");
  // An odd trailing byte of the chunk is dropped.
  Pool.resize(Smpl.Size / 2);
  for (size_t I = 0; I < Pool.size(); ++I)
    Pool[I] = int16_t(Smpl.Data[2 * I] | Smpl.Data[2 * I + 1] << 8);

  auto P = SubChunks(TReader(Pdta.Data, Pdta.Size));
  struct TPresetHeader {
    std::string Name;
    uint16_t Program, Bank, FirstBag;
  };
  auto Headers = Records<TPresetHeader>(ChunkOf(P, "phdr"), 38, [](TReader& R) {
    TPresetHeader H;
    H.Name = R.Name();
    H.Program = R.U16();
    H.Bank = R.U16();
    H.FirstBag = R.U16();
    // Skips the record's remaining 12 bytes: 20 + 3 × 2 + 12 = 38.
    R.Next(12);
    return H;
  });
  auto ReadBag = [](TReader& R) {
    TBag B{R.U16()};
    // The second 16-bit field of a bag is read and discarded.
    R.U16();
    return B;
  };
  auto ReadGen = [](TReader& R) {
    TGenerator G;
    G.Operator = R.U16();
    G.Amount = R.U16();
    return G;
  };
  auto PBags = Records<TBag>(ChunkOf(P, "pbag"), 4, ReadBag);
  auto PGens = Records<TGenerator>(ChunkOf(P, "pgen"), 4, ReadGen);
  std::vector<uint16_t> InstFirstBag;
  // The result is discarded; the lambda collects each instrument's first bag into InstFirstBag, 20
  // name bytes plus 2.
  Records<int>(ChunkOf(P, "inst"), 22, [&](TReader& R) {
    R.Name();
    InstFirstBag.push_back(R.U16());
    return 0;
  });
  auto IBags = Records<TBag>(ChunkOf(P, "ibag"), 4, ReadBag);
  auto IGens = Records<TGenerator>(ChunkOf(P, "igen"), 4, ReadGen);
  // 20 name bytes, five 32-bit fields, two bytes and two 16-bit fields make 46.
  Samples = Records<TSampleHeader>(ChunkOf(P, "shdr"), 46, [](TReader& R) {
    TSampleHeader S;
    S.Name = R.Name();
    S.Start = R.U32();
    S.End = R.U32();
    S.LoopStart = R.U32();
    S.LoopEnd = R.U32();
    S.Rate = R.U32();
    S.OriginalPitch = R.U8();
    S.PitchCorrection = int8_t(R.U8());
    S.Link = R.U16();
    S.Type = R.U16();
    return S;
  });
  // Each list ends with a terminal record that only closes the one before.
  if (Headers.size() < 2 || InstFirstBag.size() < 2 || Samples.empty())
    throw ESoundFontError(FileName + ": empty preset data");
  // Only the terminal sample is removed; the preset and instrument lists keep theirs, because
  // Zones reads FirstBag[I + 1] for the last real item.
  Samples.pop_back();
  std::vector<uint16_t> PresetFirstBag;
  for (const TPresetHeader& H : Headers)
    PresetFirstBag.push_back(H.FirstBag);

  // Every instrument's regions, once.
  std::vector<std::vector<TRegion>> Instruments(InstFirstBag.size() - 1);
  for (size_t I = 0; I + 1 < InstFirstBag.size(); ++I) {
    TZone Global;
    for (const TZone& Z : Zones(InstFirstBag, I, IBags, IGens, GSampleId, Global)) {
      TRegion R = InstrumentRegion(Z, Global);
      // Sample came from an unsigned 16-bit amount, so the cast only checks the upper bound.
      if (size_t(R.Sample) >= Samples.size())
        throw ESoundFontError(FileName + ": bad sample index");
      Instruments[I].push_back(R);
    }
  }
  for (size_t I = 0; I + 1 < Headers.size(); ++I) {
    TPreset Preset;
    Preset.Name = Headers[I].Name;
    Preset.Bank = Headers[I].Bank;
    Preset.Program = Headers[I].Program;
    TZone Global;
    for (const TZone& Z : Zones(PresetFirstBag, I, PBags, PGens, GInstrument, Global)) {
      const size_t Inst = Z.Amount[GInstrument];
      if (Inst >= Instruments.size()) throw ESoundFontError(FileName + ": bad instrument index");
      // Taken by value: each preset zone changes its own copy, and other presets sharing the
      // instrument see it unchanged.
      for (TRegion R : Instruments[Inst]) {
        AddPresetZone(R, Z, Global);
        // Narrowing can empty a range (instrument 36..47 under preset 48..72 gives 48..47); such
        // regions are left out.
        if (R.KeyLo <= R.KeyHi && R.VelLo <= R.VelHi) Preset.Regions.push_back(R);
      }
    }
    Presets.push_back(std::move(Preset));
  }
}

const TPreset* TSoundFont::Find(int32_t Bank, int32_t Program) const {
  // The first match in file order wins; a later duplicate of a bank and program is never returned.
  for (const TPreset& P : Presets)
    if (P.Bank == Bank && P.Program == Program) return &P;
  return nullptr;
}

} // namespace tonaria::sf2
