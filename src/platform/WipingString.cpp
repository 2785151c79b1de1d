/*
 * Overwrites a buffer through OPENSSL_cleanse; a null pointer is skipped.
 */
#include "platform/WipingString.h"

#include <openssl/crypto.h>

namespace ZorPlatform {

void WipeMemory(void* data, std::size_t size)
{
    if (data)
        OPENSSL_cleanse(data, size);
}

} // namespace ZorPlatform
