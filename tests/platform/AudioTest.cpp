/*
 * Checks that ParseAsoundPcm reads a /proc/asound/pcm table into playback devices only, and that
 * GetWaveOutDevices fails with ENOENT and empties the list when that file is absent.
 */
#include <cerrno>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Audio.h"

using namespace ZorPlatform;

TEST(Audio, PlaybackDevicesOfThePcmTable)
{
    const std::string table =
        "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1\n"
        "00-02: ALC892 Alt Analog : ALC892 Alt Analog : capture 1\n"
        "01-03: HDMI 0 : HDMI 0 : playback 1\n"
        "02-00: USB Audio : A USB Audio Device With A Very Long Product Name : playback 1 : capture 1\n"
        "not a device line\n";
    // The capture-only line and the line without the device format are both skipped. The card is
    // the number before the dash, so "01-03" gives card 1, and the name is the third field.
    std::vector<CPcmPlayback> devices = ParseAsoundPcm(table);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].card, 0);
    EXPECT_EQ(devices[0].name, "ALC892 Analog");
    EXPECT_EQ(devices[1].card, 1);
    EXPECT_EQ(devices[1].name, "HDMI 0");
    EXPECT_EQ(devices[2].card, 2);
    // The product name has room for 31 characters.
    EXPECT_EQ(devices[2].name, "A USB Audio Device With A Very ");
    EXPECT_TRUE(ParseAsoundPcm("").empty());
}

TEST(Audio, AMachineWithoutSoundHasNoDevices)
{
    // The list starts with one entry, so the empty check below shows that the failure path clears
    // the list.
    std::vector<CWaveOutCaps> devices(1);
    int error = GetWaveOutDevices(devices);
    if (access("/proc/asound/pcm", F_OK) != 0) {
        EXPECT_EQ(error, ENOENT);
        EXPECT_TRUE(devices.empty());
    } else {
        EXPECT_EQ(error, 0);
    }
}
