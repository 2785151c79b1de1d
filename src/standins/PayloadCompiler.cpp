/*
 * Compiles a rule file in these steps. It reads the file through the rule-file decipher chain into
 * a buffer that is wiped on destruction. It checks the document and collects its settings, then
 * keeps only the settings that name driver variables. It enciphers the whole document again under
 * the rule-file cipher and writes it with those settings as the compiled configuration. The write
 * goes to a temporary file beside the output, flushed and then moved over it. Every failing step
 * fills the report and returns NOT_COMPILED.
 */
#include "standins/PayloadCompiler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/StoredConfiguration.h"
#include "platform/CompiledConfiguration.h"
#include "platform/FilterDriver.h"
#include "platform/Files.h"
#include "standins/RuleDocument.h"

namespace ZorPlatform {

namespace {

// Frees the chain from its top down, so the file or memory BIO under any pushed filters goes with
// it.
struct CBioChainFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using CBioChain = std::unique_ptr<BIO, CBioChainFree>;

// The bytes are wiped when the text goes.
struct CSecretText {
    std::string bytes;
    // An empty text holds nothing to wipe, so it is skipped.
    ~CSecretText()
    {
        if (!bytes.empty())
            OPENSSL_cleanse(&bytes[0], bytes.size());
    }
};

// Reads a BIO to its end: 1 at the end, -1 when a read fails.
int ReadToEnd(BIO* bio, std::string* bytes)
{
    unsigned char buffer[16384];
    int got;
    while ((got = BIO_read(bio, buffer, sizeof buffer)) > 0) {
        if (bytes)
            bytes->append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
    }
    // The buffer held deciphered bytes, so it is wiped before it goes out of scope.
    OPENSSL_cleanse(buffer, sizeof buffer);
    // BIO_read gives 0 at the end and a negative value on a failed read, and only the last result
    // decides. With a null bytes pointer the BIO is just drained.
    return got < 0 ? -1 : 1;
}

bool ReadRuleFile(const std::string& path, CSecretText& document, std::string& report)
{
    BIO* top = BIO_new_file(path.c_str(), "rb");
    if (!top) {
        report = "cannot open the rule file '" + path + "': " + std::strerror(errno);
        return false;
    }
    const bool ciphered = ZorAgent::PushRuleFileDecipher(top);
    // The chain owns top from here on, also when the push failed, so the file BIO is freed on
    // every return.
    CBioChain chain(top);
    if (!ciphered) {
        report = "the rule file's cipher cannot be set up";
        return false;
    }
    // The document must end where the compressed stream ends and the cipher's
    // last block must check: anything else was cut short or changed.
    BIO* cipher = BIO_find_type(top, BIO_TYPE_CIPHER);
    // Bytes that the cipher layer still yields after the document's end land here, and any at all
    // fail the check.
    std::string rest;
    if (ReadToEnd(top, &document.bytes) < 0 || !cipher || ReadToEnd(cipher, &rest) < 0 || !rest.empty() ||
        BIO_get_cipher_status(cipher) != 1) {
        OPENSSL_cleanse(&rest[0], rest.size());
        report = "the rule file '" + path + "' cannot be deciphered: it is truncated or was changed";
        return false;
    }
    return true;
}

// The document under the rule file's cipher.
bool Encipher(const std::string& document, std::string& enciphered)
{
    // The memory BIO at the bottom of the chain collects the enciphered output.
    BIO* memory = BIO_new(BIO_s_mem());
    if (!memory)
        return false;
    BIO* top = memory;
    const bool ciphered = ZorAgent::PushRuleFileCipher(top);
    CBioChain chain(top);
    // BIO_flush drives whatever the pushed filters still buffer, such as the cipher's final block,
    // down into memory. Without it the output would be cut short.
    if (!ciphered || BIO_write(top, document.data(), static_cast<int>(document.size())) != static_cast<int>(document.size()) ||
        BIO_flush(top) != 1)
        return false;
    BUF_MEM* written = nullptr;
    BIO_get_mem_ptr(memory, &written);
    // Copied before the chain is freed at return, since written points into the memory BIO's own
    // storage.
    enciphered.assign(written->data, written->length);
    return true;
}

// The settings that name driver variables; the others stay in the rules only.
std::vector<CCompiledSetting> DriverSettings(const std::vector<CCompiledSetting>& settings)
{
    std::vector<CCompiledSetting> variables;
    for (const CCompiledSetting& setting : settings) {
        // Document order is kept. A setting the driver table does not name is dropped here but
        // still travels inside the enciphered document.
        if (FilterDriver::FindDriverVariable(setting.name))
            variables.push_back(setting);
    }
    return variables;
}

bool WriteCompiled(const std::string& outputFile, const CCompiledConfiguration& compiled, std::string& report)
{
    const std::string bytes = compiled.ToBytes();
    // An empty result from ToBytes is taken as a configuration too large for its format.
    if (bytes.empty()) {
        report = "the compiled configuration is too large";
        return false;
    }
    // Writing beside the output and then moving it means the output is either the old file or the
    // complete new one.
    const std::string temporary = outputFile + ".tmp";
    int error = WriteFileFlushed(temporary, bytes);
    if (error == 0)
        error = MoveFileReplaceWriteThrough(temporary, outputFile);
    if (error != 0) {
        // The temporary file is removed after either failure, so no partial file is left beside
        // the output.
        std::remove(temporary.c_str());
        report = "cannot write '" + outputFile + "': " + std::strerror(error);
        return false;
    }
    return true;
}

} // namespace

int CompileRuleFile(const std::string& ruleFile, const std::string& outputFile, std::string& report)
{
    // The deciphered document lives in CSecretText, so it is wiped on every return path, failing
    // or not.
    CSecretText document;
    std::vector<CCompiledSetting> settings;
    if (!ReadRuleFile(ruleFile, document, report))
        return NOT_COMPILED;
    std::string problem;
    // settings is filled only when the whole document checks.
    if (!CheckRuleDocument(document.bytes, settings, problem)) {
        report = ruleFile + ": " + problem;
        return NOT_COMPILED;
    }
    CCompiledConfiguration compiled;
    compiled.settings = DriverSettings(settings);
    // compiled.rules holds the full document enciphered again, settings included; the filtered
    // settings list is kept beside it.
    if (!Encipher(document.bytes, compiled.rules)) {
        report = "the rules cannot be enciphered";
        return NOT_COMPILED;
    }
    return WriteCompiled(outputFile, compiled, report) ? COMPILED : NOT_COMPILED;
}

} // namespace ZorPlatform
