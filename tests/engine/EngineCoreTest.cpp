/*
 * Checks a new document's defaults: one instrument and one system, the sine on key 0, engine
 * volume 128, unmodified.
 */
#include "engine/AudioSettings.h"
#include "engine/Music.h"

#include <gtest/gtest.h>

using namespace tonaria;

TEST(MusicDocument, NewDocumentHoldsDefaultItems) {
  TMusic M;
  ASSERT_EQ(M.Instruments.Count(), 1);
  ASSERT_EQ(M.Systems.Count(), 1);
  EXPECT_EQ(M.Instruments.Get(0)->Name, "-");
  EXPECT_EQ(M.Instruments.Get(0)->Samples[0].Chunk.Frames, SineSampleFrames);
  EXPECT_EQ(M.Engine.Volume, 128);
  EXPECT_EQ(M.Modified, 0);
}
