/*
 * Checks the SHA-0 implementation against the published SHA-0 vectors. It also checks fixed
 * digests computed with every chaining word starting at zero. Each message is fed in pieces of
 * several sizes, so block boundaries fall both inside and between updates, and the digest is
 * compared as lower-case hex.
 */
#include <string>

#include <gtest/gtest.h>

#include "rpc/base/Helpers.h"
#include "rpc/keys/Sha0.h"

using namespace ZorRpc;

namespace {

// Feeds the message in pieces of the given size, so that block boundaries fall
// inside pieces as well as between them.
std::string Digest(CSha0::Start start, const std::string& message, size_t piece)
{
    CSha0 sha(start);
    // The last piece is cut to what remains, so a 10-byte message in pieces of 7 goes in as 7 then
    // 3.
    for (size_t i = 0; i < message.size(); i += piece)
        sha.Update(message.data() + i, std::min(piece, message.size() - i));
    unsigned char digest[CSha0::DIGEST_SIZE];
    sha.Final(digest);
    return std::string(toHexString(std::string(reinterpret_cast<char*>(digest), sizeof digest), true).Lower().utf8_str());
}

// 768 bytes, twelve 64-byte blocks, holding every byte value three times.
std::string Bytes0To255Three()
{
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i)
            bytes += static_cast<char>(i);
    return bytes;
}

struct CSha0Case {
    CSha0::Start start;
    std::string message;
    const char* digest;
};

} // namespace

TEST(Sha0, PublishedAndZeroStartVectors)
{
    const CSha0Case cases[] = {
        // The published SHA-0 test vectors.
        {CSha0::Start::Standard, "abc", "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880"},
        {CSha0::Start::Standard, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "d2516ee1acfa5baf33dfc1c471e438449ef134c8"},
        {CSha0::Start::Standard, std::string(1000000, 'a'), "3232affa48628a26653b5aaa44541fd90d690603"},
        // All chaining words zero at the start, as the machine fingerprint digests its parts.
        {CSha0::Start::Zero, "", "c7aa318af75021f1f80e7d033b314bea80d9c1fa"},
        {CSha0::Start::Zero, "abc", "d3a98d33b7c510f715049ced2c8c434a3d7f1d54"},
        {CSha0::Start::Zero, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "3e50903b88333a18ebae3d812a2bdef11b229d4a"},
        {CSha0::Start::Zero, Bytes0To255Three(), "21d6e2f36dd7dc5c1ceece05030138cad00abe2a"},
    };
    for (const CSha0Case& c : cases) {
        for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(1000)}) {
            // The million-byte message is skipped for pieces smaller than 64, which would take up
            // to a million updates.
            if (c.message.size() > 100000 && piece < 64)
                continue;
            EXPECT_EQ(Digest(c.start, c.message, piece), c.digest)
                << "length " << c.message.size() << ", pieces of " << piece;
        }
    }
}

TEST(Sha0, EmptyUpdatesChangeNothing)
{
    // A default-constructed digest must give the Standard result, since it is compared with Digest
    // using Start::Standard.
    CSha0 sha;
    sha.Update("ab", 2);
    // A zero-length update in the middle must leave the state as if it had not happened.
    sha.Update("", 0);
    sha.Update("c", 1);
    unsigned char digest[CSha0::DIGEST_SIZE];
    sha.Final(digest);
    EXPECT_EQ(Digest(CSha0::Start::Standard, "abc", 3),
              std::string(toHexString(std::string(reinterpret_cast<char*>(digest), sizeof digest), true).Lower().utf8_str()));
}
