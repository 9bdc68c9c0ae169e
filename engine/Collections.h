#pragma once
// The document's ordered, owning collections. A collection is never empty:
// item 0 is a default item named "-", deleting refuses the last item, and an
// index past the end fetches item 0.
#include "engine/Instrument.h"
#include "engine/MusicObject.h"
#include "routines/StringList.h"

#include <memory>
#include <vector>

namespace tonaria {

// Thread: user-interface thread, with the devices closed or under the
// document's engine lock (Get also on the audio thread under that lock).
class TMusicCollection : public TMusicObject {
public:
  explicit TMusicCollection(TMusic* AOwner);

  void Clear() override;
  void SaveToStream(TStream& Stream) override;
  // All or nothing: on a damaged stream the former items stay.
  void LoadFromStream(TStream& Stream) override;
  // Appends the stream's items but its first; all or nothing as well.
  void MergeFromStream(TStream& Stream) override;
  // Base form: marks the document modified and adds nothing (-1).
  virtual int32_t AddNew(int32_t AGroup);

  std::string ImportItem(const std::string& FileName);
  TMusicObject* Get(int32_t Index) const; // item 0 for an index outside the list
  bool Delete(int32_t Index);
  // Delete with the item handed to the caller instead of freed (nullptr
  // where Delete refuses), so that it can be freed once the lock is released.
  std::unique_ptr<TMusicObject> Detach(int32_t Index);
  bool Remove(TMusicObject* Item);
  int32_t IndexOf(const TMusicObject* Item) const;
  // Names of the items of AGroup (-1: all), each with its item (a
  // TMusicObject*, not owned) as the entry's record.
  void FillStrings(TStringList& Strings, int32_t AGroup) const;
  int32_t CountInGroup(int32_t AGroup) const; // -1: all items
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }

  std::vector<std::unique_ptr<TMusicObject>> Items;

protected:
  // Derived constructors call this: AddNew is not virtual yet in the base one.
  void AddDefaultItem();
  // What a derived collection stores behind its items. LoadTail and MergeTail
  // run inside the all-or-nothing load: read everything, raise on damage,
  // and change the object only when nothing can fail any more. A load does
  // not run Clear (the former items must survive a failure): a collection
  // with state beside its items resets that state in LoadTail.
  virtual void SaveTail(TStream& Stream) { (void)Stream; }
  virtual void LoadTail(TStream& Stream) { (void)Stream; }
  virtual void MergeTail(TStream& Stream) { (void)Stream; }
  int32_t ReadItemCount(TStream& Stream, bool AllowEmpty);
};

class TInstruments : public TMusicCollection {
public:
  explicit TInstruments(TMusic* AOwner);
  std::string TypeName() const override { return "Instruments"; }
  // Appends an instrument; gives instrument 0 the sine sample on key 0 when
  // that key has no data.
  int32_t AddNew(int32_t AGroup) override;
  TInstrument* Get(int32_t Index) const {
    return static_cast<TInstrument*>(TMusicCollection::Get(Index));
  }
};

class TSystems : public TMusicCollection {
public:
  explicit TSystems(TMusic* AOwner);
  std::string TypeName() const override { return "Systems"; }
  int32_t AddNew(int32_t AGroup) override;
  TSystem* Get(int32_t Index) const { return static_cast<TSystem*>(TMusicCollection::Get(Index)); }
};

} // namespace tonaria
