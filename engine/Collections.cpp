/*
 * Owning lists of document objects, which the user interface edits and the document stream saves
 * and loads. The base class keeps the items as unique pointers. Each derived list supplies AddNew,
 * which appends one item of its kind and returns the new index. The default item, imports, loads
 * and merges all create their items through AddNew. Saving writes the object header, the item
 * count, each item and the derived tail, and loading reads them back in that order.
 */
#include "engine/Collections.h"

#include "engine/AudioSettings.h"
#include "engine/Music.h"

namespace tonaria {

namespace {
// The smallest stored item: an empty stream string and the two header words.
constexpr int64_t MinItemBytes = 8;
} // namespace

TMusicCollection::TMusicCollection(TMusic* AOwner) : TMusicObject(AOwner, -1) {}

// The default item is marked by group 0 and the name "-". With the base AddNew nothing is added,
// so this call does nothing.
void TMusicCollection::AddDefaultItem() {
  int32_t I = AddNew(0);
  if (I >= 0) Items[I]->Name = "-";
}

void TMusicCollection::Clear() {
  Items.clear();
}

int32_t TMusicCollection::AddNew(int32_t AGroup) {
  (void)AGroup;
  if (Owner) Owner->Modified = 1;
  return -1;
}

std::string TMusicCollection::ImportItem(const std::string& FileName) {
  // A blank item with no group (-1) is appended and then filled from the file; nothing here
  // removes it again if that load fails.
  int32_t I = AddNew(-1);
  if (I < 0) return "";
  return Items[I]->LoadFromFile(FileName);
}

TMusicObject* TMusicCollection::Get(int32_t Index) const {
  if (Items.empty()) return nullptr;
  if (Index < 0 || Index >= Count()) return Items[0].get();
  return Items[Index].get();
}

bool TMusicCollection::Delete(int32_t Index) {
  return Detach(Index) != nullptr;
}

std::unique_ptr<TMusicObject> TMusicCollection::Detach(int32_t Index) {
  // A count below 2 is refused, so the last item can never be taken out. An out-of-range index is
  // refused too, instead of falling back to item 0 as Get does.
  if (Count() < 2 || Index < 0 || Index >= Count()) return nullptr;
  std::unique_ptr<TMusicObject> Item = std::move(Items[static_cast<size_t>(Index)]);
  Items.erase(Items.begin() + Index);
  if (Owner) Owner->Modified = 1;
  return Item;
}

int32_t TMusicCollection::IndexOf(const TMusicObject* Item) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (Items[I].get() == Item) return I;
  return -1;
}

bool TMusicCollection::Remove(TMusicObject* Item) {
  int32_t I = IndexOf(Item);
  return I >= 0 && Delete(I);
}

void TMusicCollection::FillStrings(TStringList& Strings, int32_t AGroup) const {
  Strings.Clear();
  for (const auto& It : Items)
    if (AGroup == -1 || It->Group == AGroup)
      Strings.AddObject(It->Name, static_cast<TMusicObject*>(It.get()));
}

int32_t TMusicCollection::CountInGroup(int32_t AGroup) const {
  if (AGroup == -1) return Count();
  int32_t N = 0;
  for (const auto& It : Items)
    N += It->Group == AGroup ? 1 : 0;
  return N;
}

void TMusicCollection::SaveToStream(TStream& Stream) {
  TMusicObject::SaveToStream(Stream);
  Stream.WriteInt32(Count());
  for (const auto& It : Items)
    It->SaveToStream(Stream);
  SaveTail(Stream);
}

int32_t TMusicCollection::ReadItemCount(TStream& Stream, bool AllowEmpty) {
  int32_t C = Stream.ReadInt32();
  if (C < 0 || (C == 0 && !AllowEmpty))
    throw EFormatError("a list of " + TypeName() + " with " + std::to_string(C) + " items");
  // Every item takes at least MinItemBytes, so a count above the remaining bytes divided by 8
  // cannot be genuine. With 100 bytes left, at most 12 items pass. This stops a damaged count
  // before the loop creates items for it.
  if (C > Stream.Remaining() / MinItemBytes)
    throw EFormatError("a list of " + std::to_string(C) + " " + TypeName() +
                       " does not fit in the " + std::to_string(Stream.Remaining()) +
                       " bytes left");
  return C;
}

void TMusicCollection::LoadFromStream(TStream& Stream) {
  TObjectHeader H = ReadObjectHeader(Stream);
  // Without a default item Get would have nothing to fall back on.
  int32_t C = ReadItemCount(Stream, false);
  // The old items are set aside rather than freed, so that the catch below can restore them. The
  // clear puts the moved-from vector into a known empty state.
  auto Old = std::move(Items);
  Items.clear();
  try {
    for (int32_t N = 0; N < C; ++N) {
      int32_t I = AddNew(-1);
      // A collection whose AddNew adds nothing stops reading items here, and their bytes are left
      // in the stream for LoadTail.
      if (I < 0) break;
      Items[I]->LoadFromStream(Stream);
    }
    LoadTail(Stream);
  } catch (...) {
    Items = std::move(Old);
    throw;
  }
  // The header changes the object only after every item and the tail have been read.
  ApplyHeader(H);
}

void TMusicCollection::MergeFromStream(TStream& Stream) {
  TObjectHeader H = ReadObjectHeader(Stream);
  int32_t C = ReadItemCount(Stream, true);
  size_t Before = Items.size();
  try {
    for (int32_t N = 0; N < C; ++N) {
      int32_t I = AddNew(-1);
      if (I < 0) break;
      Items[I]->LoadFromStream(Stream);
      // The stream's default item is read and dropped.
      if (N == 0) Items.pop_back();
    }
    MergeTail(Stream);
  } catch (...) {
    // Only the items this merge appended are dropped, which brings the list back to its former
    // length.
    while (Items.size() > Before)
      Items.pop_back();
    throw;
  }
  ApplyMergeHeader(H);
}

// --------------------------------------------------------------- TInstruments

TInstruments::TInstruments(TMusic* AOwner) : TMusicCollection(AOwner) {
  // Through the override, this first item also receives the sine on key 0.
  AddDefaultItem();
}

int32_t TInstruments::AddNew(int32_t AGroup) {
  // The push comes first, so on the very first call the new instrument is itself item 0 and is the
  // one that receives the sine.
  Items.push_back(std::make_unique<TInstrument>(Owner, AGroup));
  auto* I0 = static_cast<TInstrument*>(Items[0].get());
  if (!I0->HasData(0)) {
    // Edit creates key 0's slot. The chunk takes the current device format before the sine frames
    // are copied in.
    TWaveChunk& C = I0->Samples.Edit(0).Chunk;
    C.Rate = SampleRate;
    C.Bits = BitsPerSample;
    C.Channels = Channels;
    I0->SetKeySample(0, SineSample, SineSampleFrames);
  }
  return Count() - 1;
}

// ------------------------------------------------------------------- TSystems

TSystems::TSystems(TMusic* AOwner) : TMusicCollection(AOwner) {
  AddDefaultItem();
}

int32_t TSystems::AddNew(int32_t AGroup) {
  Items.push_back(std::make_unique<TSystem>(Owner, AGroup));
  return Count() - 1;
}

} // namespace tonaria
