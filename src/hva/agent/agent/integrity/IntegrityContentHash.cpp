// Content hashing: MD5, SHA-1 and SHA-256 of a key's content in one pass over
// the regions that the type scanner hands out (file reads, registry data),
// and whether a change of the agent's content-hash setting changes what a
// rule hashes.
#include <memory>

#include <openssl/evp.h>

#include "integrity/IntegrityScanThread.h"
#include "rpc/integrity/EntitySets.h"
#include "rpc/integrity/IntegrityRules.h"

namespace ZorAgent {

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// One requested digest: the OpenSSL algorithm name, the member string that receives the raw digest
// bytes, and a context freed by EVP_MD_CTX_free when the struct goes.
struct CWantedDigest {
    const char* name;
    std::string* digest;
    DigestContext context{nullptr, &EVP_MD_CTX_free};
};

bool Start(CWantedDigest& wanted)
{
    // Fails when OpenSSL knows no digest of that name, the context cannot be allocated, or
    // initialisation fails; HashContent then reads no content.
    const EVP_MD* algorithm = EVP_get_digestbyname(wanted.name);
    wanted.context.reset(EVP_MD_CTX_new());
    return algorithm && wanted.context && EVP_DigestInit_ex(wanted.context.get(), algorithm, nullptr) == 1;
}

bool Finish(CWantedDigest& wanted)
{
    // EVP_MAX_MD_SIZE covers the largest digest. The raw bytes are stored, not a hex form.
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(wanted.context.get(), bytes, &length) != 1)
        return false;
    wanted.digest->assign(reinterpret_cast<const char*>(bytes), length);
    return true;
}

// The digest names that the set's monitored attributes stand for.
void HashedNames(const ZorRpc::CEntitySet& set, const wxString& setting, ZorRpc::WxStringSet& names)
{
    ZorRpc::WxStringSet monitored;
    set.m_Attributes.GetAttributesToMonitor(monitored);
    for (const wxString& attribute : monitored) {
        // Attribute names compare in lowercase. "contents" stands for whichever digest names the
        // setting lists, while an explicit md5, sha1 or sha256 adds only itself.
        const wxString name = attribute.Lower();
        if (name == wxS("contents"))
            ZorRpc::AddStringsToSet(setting, names);
        else if (name == wxS("md5") || name == wxS("sha1") || name == wxS("sha256"))
            names.insert(name);
    }
}

} // namespace

// By default no content can be opened, so HashContent clears the digests and fails unless a type
// scanner overrides these three hooks.
bool CIntegrityScanThread::OpenContent(const wxString&, void*&)
{
    return false;
}

bool CIntegrityScanThread::NextContentRegion(const wxString&, void*, std::uint64_t, const void*&, size_t&)
{
    return false;
}

void CIntegrityScanThread::CloseContent(const wxString&, void*) {}

bool CIntegrityScanThread::HashContent(const wxString& key, bool md5, bool sha1, bool sha256)
{
    void* handle = nullptr;
    if (!OpenContent(key, handle)) {
        // All three digests are cleared on failure, so no digest of an earlier key stays in the
        // members.
        m_md5.clear();
        m_sha1.clear();
        m_sha256.clear();
        return false;
    }
    const std::uint32_t start = ZorRpc::SystemTickCount();
    CWantedDigest all[] = {{"md5", &m_md5}, {"sha1", &m_sha1}, {"sha256", &m_sha256}};
    const bool asked[] = {md5, sha1, sha256};
    std::vector<CWantedDigest*> wanted;
    bool ok = true;
    for (size_t i = 0; i < 3; ++i) {
        if (asked[i]) {
            // Writing Start(...) && ok starts every asked digest even after one has failed.
            ok = Start(all[i]) && ok;
            wanted.push_back(&all[i]);
        }
    }
    std::uint64_t count = 0;
    while (ok) {
        const void* address = nullptr;
        size_t length = 0;
        // Passes the number of bytes hashed so far along with the handle.
        ok = NextContentRegion(key, handle, count, address, length);
        // A null or empty region ends the content normally; a false return counts as a failure.
        if (!ok || !address || length == 0)
            break;
        for (CWantedDigest* digest : wanted)
            ok = EVP_DigestUpdate(digest->context.get(), address, length) == 1 && ok;
        count += length;
    }
    // The content is closed before finishing, on failure too.
    CloseContent(key, handle);
    for (CWantedDigest* digest : wanted)
        ok = ok && Finish(*digest);
    if (!ok) {
        // A digest of what was read before the content changed or failed
        // would stand for content that the file never had as a whole.
        m_md5.clear();
        m_sha1.clear();
        m_sha256.clear();
        return false;
    }
    TraceSlow(start, L"%u msec to hash %I64u bytes of %s", static_cast<unsigned long long>(count), key);
    return true;
}

bool ContentHashSelectionChanged(const ZorRpc::XMLObjectList& sets, const wxString& oldSetting,
                                 const wxString& newSetting)
{
    for (const ZorRpc::XMLObject* child : sets.Children()) {
        const auto& set = static_cast<const ZorRpc::CEntitySet&>(*child);
        ZorRpc::WxStringSet before;
        ZorRpc::WxStringSet after;
        HashedNames(set, oldSetting, before);
        HashedNames(set, newSetting, after);
        // Compares, set by set, the digest names hashed under the old and new settings; a
        // different count or any name missing from the new ones counts as a change.
        if (before.size() != after.size())
            return true;
        for (const wxString& name : before) {
            if (after.find(name) == after.end())
                return true;
        }
    }
    return false;
}

bool RuleContentHashSelectionChanged(const ZorRpc::CIntegrityRule& rule, const wxString& oldSetting,
                                     const wxString& newSetting)
{
    // Directory, file and registry-value sets are checked in turn, and the first change stops the
    // search.
    return ContentHashSelectionChanged(rule.m_DirSets, oldSetting, newSetting) ||
           ContentHashSelectionChanged(rule.m_FileSets, oldSetting, newSetting) ||
           ContentHashSelectionChanged(rule.m_RegistryValueSets, oldSetting, newSetting);
}

} // namespace ZorAgent
