// Texts through the agent's rule-file cipher, for the tests of programs that
// link the agent's core (the agent's and the payload compiler's).
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>

#include "core/StoredConfiguration.h"

namespace HvaTest {

// The text as the agent writes its rule file.
inline std::string EncipherRuleText(const std::string& text)
{
    BIO* memory = BIO_new(BIO_s_mem());
    BIO* chain = memory;
    EXPECT_TRUE(ZorAgent::PushRuleFileCipher(chain));
    BIO_write(chain, text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(1, BIO_flush(chain));
    BUF_MEM* written = nullptr;
    BIO_get_mem_ptr(memory, &written);
    std::string bytes(written->data, written->length);
    BIO_free_all(chain);
    return bytes;
}

// The text of a rule file's bytes, as far as they decipher.
inline std::string DecipherRuleText(const std::string& bytes)
{
    BIO* chain = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_TRUE(ZorAgent::PushRuleFileDecipher(chain));
    std::string text;
    char buffer[4096];
    int got;
    while ((got = BIO_read(chain, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    BIO_free_all(chain);
    return text;
}

} // namespace HvaTest
