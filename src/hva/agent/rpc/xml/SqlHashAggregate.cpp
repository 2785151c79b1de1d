/*
 * Implements the hash() aggregate. Aggregate chooses the digest on a group's first row and then
 * feeds each value into it; Finalize closes the digest into the result BLOB. All state lives in
 * the CHashState that SQLite zeroes for each group, so a null context means no digest has started
 * yet. The unknownDigest flag makes every later row a no-op until Finalize turns it into an error.
 */
#include "rpc/xml/SqlHashAggregate.h"

#include <openssl/evp.h>

#include <sqlite3.h>

namespace ZorRpc {

namespace {

// The group's storage, zeroed by SQLite when a group starts.
struct CHashState {
    EVP_MD_CTX* digest;  // null until the first row chose the digest
    bool unknownDigest;  // the first row named a digest that is not offered
};

struct CDigestName {
    const char* name;
    const EVP_MD* (*digest)();
};

// The digests offered: a name from the query never reaches OpenSSL's lookup.
const CDigestName DIGESTS[] = {
    {"md5", EVP_md5},       {"sha1", EVP_sha1},     {"sha224", EVP_sha224},
    {"sha256", EVP_sha256}, {"sha384", EVP_sha384}, {"sha512", EVP_sha512},
};

const EVP_MD* FindDigest(const wxString& name)
{
    for (const CDigestName& entry : DIGESTS) {
        // Compared ignoring case, so "SHA256" and "sha256" pick the same digest.
        if (name.IsSameAs(entry.name, false))
            return entry.digest();
    }
    return nullptr;
}

CHashState* GroupState(wxSQLite3FunctionContext& context)
{
    return static_cast<CHashState*>(context.GetAggregateStruct(sizeof(CHashState)));
}

void StartDigest(CHashState& state, const EVP_MD* digest)
{
    state.digest = EVP_MD_CTX_new();
    // A context that cannot be initialised is freed and left null, which both callers read as
    // failure.
    if (state.digest && EVP_DigestInit_ex(state.digest, digest, nullptr) != 1) {
        EVP_MD_CTX_free(state.digest);
        state.digest = nullptr;
    }
}

void FeedValue(EVP_MD_CTX* digest, wxSQLite3FunctionContext& context)
{
    switch (context.GetArgType(0)) {
    case SQLITE_NULL:
        return;
    case SQLITE_BLOB: {
        wxMemoryBuffer bytes;
        context.GetBlob(0, bytes);
        EVP_DigestUpdate(digest, bytes.GetData(), bytes.GetDataLen());
        return;
    }
    default: {
        // The converted buffer lives inside the string: keep the string.
        wxString text = context.GetString(0);
        const wxScopedCharBuffer utf8 = text.utf8_str();
        EVP_DigestUpdate(digest, utf8.data(), utf8.length());
        return;
    }
    }
}

} // namespace

CSqlHashAggregate::~CSqlHashAggregate() = default;

void CSqlHashAggregate::Aggregate(wxSQLite3FunctionContext& context)
{
    CHashState* state = GroupState(context);
    // Calls with any other argument count are ignored. Once a name has been rejected, the
    // remaining rows are skipped and only Finalize reports the error.
    if (!state || context.GetArgCount() != 2 || state->unknownDigest)
        return;
    if (!state->digest) {
        // Only the first row's name counts: later rows find state->digest already set and never
        // read argument 1 again.
        wxString name = context.IsNull(1) ? wxString(wxS("sha1")) : context.GetString(1);
        const EVP_MD* digest = FindDigest(name);
        if (!digest) {
            state->unknownDigest = true;
            return;
        }
        StartDigest(*state, digest);
        if (!state->digest)
            return;
    }
    FeedValue(state->digest, context);
}

void CSqlHashAggregate::Finalize(wxSQLite3FunctionContext& context)
{
    CHashState* state = GroupState(context);
    if (!state)
        return;
    if (state->unknownDigest) {
        context.SetResultError(wxS("hash(): unknown digest name"));
        return;
    }
    if (!state->digest)
        StartDigest(*state, EVP_sha1());
    if (!state->digest) {
        context.SetResultError(wxS("hash(): the digest cannot be started"));
        return;
    }
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    int finished = EVP_DigestFinal_ex(state->digest, bytes, &length);
    // The context is freed before the outcome is checked, so no exit path leaks it, and the
    // pointer is cleared so the state holds nothing dangling.
    EVP_MD_CTX_free(state->digest);
    state->digest = nullptr;
    if (finished != 1) {
        context.SetResultError(wxS("hash(): the digest cannot be finished"));
        return;
    }
    // length is at most EVP_MAX_MD_SIZE; for example, it is 32 bytes for sha256 and 64 for sha512.
    context.SetResult(bytes, static_cast<int>(length));
}

} // namespace ZorRpc
