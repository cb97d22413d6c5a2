// The NTFS boot sector: geometry read and refused.
#include <gtest/gtest.h>

#include "ntfs/ntfs_boot_sector.h"
#include "ntfs_test_volume.h"

namespace kestrova {
namespace {

using testing::Bytes;

TEST(NtfsBootSector, ReadsGeometryAndRefusesWhatCannotBeUsed) {
    testing::TestNtfsVolume volume;
    volume.mftCluster = 0x123456789ULL;
    auto boot = ParseNtfsBootSector(volume.BootSector());
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->bytesPerSector, 512);
    EXPECT_EQ(boot->ClusterSize(), 4096u);
    EXPECT_EQ(boot->mftStartCluster, 0x123456789ULL);
    // An MFT beyond 4 GiB is found at its true offset, in 64-bit arithmetic.
    EXPECT_EQ(ClusterByteOffset(*boot, 0x123456789LL).value(), 0x123456789LL * 4096);
    EXPECT_FALSE(ClusterByteOffset(*boot, INT64_MAX / 1024).ok());

    auto sector = volume.BootSector();
    sector[13] = 0xF4;  // 2^12 sectors: 2 MiB clusters on 512-byte sectors
    EXPECT_EQ(ParseNtfsBootSector(sector)->ClusterSize(), 2u << 20);
    sector[13] = 0;
    EXPECT_FALSE(ParseNtfsBootSector(sector)) << "0 sectors per cluster";
    sector[13] = 8;
    StoreLe(sector, 11, 0, 2);
    EXPECT_FALSE(ParseNtfsBootSector(sector)) << "0 bytes per sector";
    StoreLe(sector, 11, 4096, 2);
    sector[13] = 0x80;
    EXPECT_EQ(ParseNtfsBootSector(sector)->ClusterSize(), 512u << 10);
}

}  // namespace
}  // namespace kestrova
