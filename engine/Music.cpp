#include "engine/Music.h"

namespace tonaria {

TMusic::TMusic() : TMusicObject(this, -1), Instruments(this), Systems(this), Tracks(this) {
  Clear();
  Engine.Init(this);
}

TMusic::~TMusic() = default;

void TMusic::Clear() {
  Modified = 0;
}

} // namespace tonaria
