/*
 * Covers several steps around volumes. Mountinfo-format lines are parsed into mount entries, and
 * VolumesOf reduces those entries to block-device volumes. UUID text is turned into 32-bit serial
 * numbers. Volumes enumerated on this machine are checked with GetVolumeInformation and
 * GetDriveType. A small test volume is used to check free-space figures.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/Volumes.h"
#include "support/ChildProcess.h"
#include "support/SmallVolume.h"

using namespace ZorPlatform;

TEST(Volumes, MountInfoLines)
{
    const std::string text =
        "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "36 28 8:17 /backups /mnt/my\\040disk rw master:1 propagate_from:2 - xfs /dev/sdb1 rw\n"
        "22 28 0:21 / /proc rw - proc proc rw\n"
        "truncated 1 2\n"
        "40 28 8:2 / /boot rw no-separator ext2 /dev/sda2 rw\n";
    // Two of the five lines are dropped. "truncated 1 2" has too few fields, and the /boot line
    // has no "-" separator before its file system type. The other three keep their input order.
    std::vector<CMountEntry> entries = ParseMountInfo(text);
    ASSERT_EQ(entries.size(), 3u);
    // The third field, "254:0", splits into the major and minor device numbers.
    EXPECT_EQ(entries[0].major, 254u);
    EXPECT_EQ(entries[0].minor, 0u);
    EXPECT_EQ(entries[0].mountPoint, "/");
    EXPECT_EQ(entries[0].fileSystem, "ext4");
    EXPECT_EQ(entries[0].source, "/dev/vda");
    // The fourth field is the root inside the file system. The mount point's "\040" escape decodes
    // to a space. Any number of optional fields, here "master:1 propagate_from:2", are skipped up
    // to the "-".
    EXPECT_EQ(entries[1].root, "/backups");
    EXPECT_EQ(entries[1].mountPoint, "/mnt/my disk");
    EXPECT_EQ(entries[1].fileSystem, "xfs");
    // proc's 0:21 survives parsing. Mounts without a device are dropped later, by VolumesOf.
    EXPECT_EQ(entries[2].major, 0u);
}

TEST(Volumes, OneVolumePerBlockDeviceNamedByItsRootMount)
{
    // Sources that are no device nodes here, so the mount table's numbers count.
    const std::string text =
        "1 0 0:30 / / rw - overlay overlay rw\n"
        "2 1 8:1 /var/lib/containers/hosts /etc/hosts rw - ext4 none-1 rw\n"
        "3 1 0:21 / /proc rw - proc proc rw\n"
        "4 1 8:1 / /host rw - ext4 none-1 rw\n"
        "5 1 8:17 / /data rw - xfs none-2 rw\n"
        "6 1 8:1 / /again rw - ext4 none-1 rw\n";
    // The overlay and proc mounts have major 0 and give no volume. The three 8:1 mounts give one
    // volume, named by /host, whose root field is "/". /etc/hosts has another root and /again
    // comes later, so neither names it. 8:17 gives /data.
    std::vector<CVolume> volumes = VolumesOf(ParseMountInfo(text));
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].path, "/host");
    EXPECT_EQ(volumes[0].major, 8u);
    EXPECT_EQ(volumes[0].minor, 1u);
    EXPECT_EQ(volumes[0].fileSystem, "ext4");
    EXPECT_EQ(volumes[1].path, "/data");
    EXPECT_EQ(volumes[1].minor, 17u);
}

TEST(Volumes, SerialNumbersFromUuids)
{
    // The expected values equal the first eight hex digits with dashes skipped. "ABCD-1234" gives
    // 0xABCD1234, a full UUID gives 3e6be9de, shorter text gives its own value, and empty text
    // gives 0.
    EXPECT_EQ(SerialNumberFromUuid("ABCD-1234"), 0xABCD1234u);
    EXPECT_EQ(SerialNumberFromUuid("3e6be9de-8139-11d1-9106-a43f08d823a6"), 0x3E6BE9DEu);
    EXPECT_EQ(SerialNumberFromUuid("1A2B"), 0x1A2Bu);
    EXPECT_EQ(SerialNumberFromUuid(""), 0u);
}

TEST(Volumes, ThisMachinesVolumes)
{
    std::vector<CVolume> volumes;
    // These checks run on the real mount table, so they assert only what holds for any listed
    // volume. Each has a nonzero major and the mount table's file system name. Each keeps the case
    // of names and reports a fixed, removable or CD-ROM drive type.
    ASSERT_EQ(EnumerateVolumes(volumes), 0);
    for (const CVolume& volume : volumes) {
        EXPECT_NE(volume.major, 0u) << volume.path;
        CVolumeInformation info;
        EXPECT_EQ(GetVolumeInformation(volume, info), 0) << volume.path;
        EXPECT_EQ(info.fileSystemName, volume.fileSystem);
        EXPECT_TRUE(info.fileSystemFlags & FILE_CASE_PRESERVED_NAMES);
        DWORD type = GetDriveType(volume);
        EXPECT_TRUE(type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_CDROM) << volume.path;
    }
    CVolume missing{"/no/such/mount/point", 8, 1, "ext4"};
    CVolumeInformation info;
    // Failures come back as errno values; an unknown mount point returns ENOENT.
    EXPECT_EQ(GetVolumeInformation(missing, info), ENOENT);
}

TEST(Volumes, FreeSpaceOfTheVolumeThatHoldsAPath)
{
    constexpr std::uint64_t MB = 1048576;
    HvaTest::CSmallVolume volume(4 * MB);
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
    // A fresh 4 MiB volume must report its whole size as both free and total.
    ASSERT_EQ(GetDiskFreeSpaceEx(volume.Path(), freeBytes, totalBytes), 0);
    EXPECT_EQ(freeBytes, 4 * MB);
    EXPECT_EQ(totalBytes, 4 * MB);
    HvaTest::WriteFileBytes(volume.File("one"), std::string(MB, 'x'));
    // A file path, not only the mount point, resolves to its volume. Writing 1 MiB leaves 3 MiB
    // free.
    ASSERT_EQ(GetDiskFreeSpaceEx(volume.File("one"), freeBytes, totalBytes), 0);
    EXPECT_EQ(freeBytes, 3 * MB);
    EXPECT_EQ(totalBytes, 4 * MB);
    if (volume.Mounted()) {
        // As coreutils' stat sees the file system: free blocks and their size.
        std::string output;
        ASSERT_EQ(HvaTest::RunProgram({"stat", "-f", "-c", "%a %S", volume.Path()}, output), 0);
        // 3 MiB / 4096 = 768 free blocks, so stat must print "768 4096".
        EXPECT_EQ(output, std::to_string(3 * MB / 4096) + " 4096\n");
    }
    // A path under a missing directory gives ENOENT. This form takes no total-size argument.
    EXPECT_EQ(GetDiskFreeSpaceEx(volume.File("none/deeper"), freeBytes), ENOENT);
}
