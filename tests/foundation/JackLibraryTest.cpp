// libjack: loaded by the first JACK use, never before, and usable without a JACK server.

#include "JackLibrary.h"
#include "MappedLibraries.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(JackLibrary, LoadedByTheFirstUse)
{
    EXPECT_FALSE(isMapped("libjack.so")) << "libjack was loaded before it was asked for";
    jack_ringbuffer_t* ring = libjack().jack_ringbuffer_create(64);
    EXPECT_TRUE(isMapped("libjack.so"));
    ASSERT_TRUE(ring);
    const char sent[] = "cue";
    char received[sizeof sent] = {};
    EXPECT_EQ(libjack().jack_ringbuffer_write(ring, sent, sizeof sent), sizeof sent);
    EXPECT_EQ(libjack().jack_ringbuffer_read(ring, received, sizeof received), sizeof sent);
    EXPECT_STREQ(received, sent);
    libjack().jack_ringbuffer_free(ring);
}
