/*
 * Hashes a file piece by piece, so that its size does not decide how much memory is used.
 * fileSha256 sets up a hash in the platform's library, readAll opens the file and hands each piece
 * to a callback that feeds the hash, and hexOf turns the finished digest into text. Errors go
 * through fail, which throws, so a file read only in part yields no digest.
 */
#include "platform/Sha256.h"

#ifdef _WIN32
#include <windows.h>

#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/RegularFile.h"
#include "report/Error.h"

namespace pindrel {

namespace {

constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kReadSize = 64 * 1024;

[[noreturn]] void fail(const std::string& path, const std::string& reason)
{
    throw FileAccessError("cannot hash " + path + ": " + reason);
}

std::string hexOf(const std::array<std::uint8_t, kDigestSize>& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        // The high half comes first: 0xA7 becomes "a7", and the 32 bytes make 64 characters.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// Calls take(chunk, size) for each piece of the file in turn.
template <typename Take> void readAll(const std::string& path, Take take)
{
    OpenedFile opened = openRegularFile(path);
    if (!opened.file)
        fail(path, opened.reason);
    std::array<unsigned char, kReadSize> buffer{};
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), opened.file.get());
        if (got > 0 && !take(buffer.data(), got))
            fail(path, "the hash failed");
        // A short count means the end or an error, and only ferror tells which. A file of exactly
        // 65536 bytes fills the first read and ends on a second one of 0 bytes, which take does
        // not see; an empty file ends on the first.
        if (got < buffer.size()) {
            if (std::ferror(opened.file.get()))
                fail(path, "read error");
            return;
        }
    }
}

} // namespace

#ifdef _WIN32

std::string fileSha256(const std::string& path)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        fail(path, "no SHA-256 in this system");
    const auto closeAlgorithm = [](BCRYPT_ALG_HANDLE a) { ::BCryptCloseAlgorithmProvider(a, 0); };
    const std::unique_ptr<void, decltype(closeAlgorithm)> algorithmOwner(algorithm, closeAlgorithm);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)))
        fail(path, "no SHA-256 in this system");
    // Declared after algorithmOwner and so destroyed before it: the hash goes while its provider
    // is still open, also when fail throws.
    const std::unique_ptr<void, decltype(&::BCryptDestroyHash)> hashOwner(hash, &::BCryptDestroyHash);
    readAll(path, [hash](unsigned char* data, std::size_t size) {
        // The cast loses nothing, as a piece is at most kReadSize bytes.
        return BCRYPT_SUCCESS(::BCryptHashData(hash, data, static_cast<ULONG>(size), 0));
    });
    std::array<std::uint8_t, kDigestSize> digest{};
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        fail(path, "the hash failed");
    return hexOf(digest);
}

#else

std::string fileSha256(const std::string& path)
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&::EVP_MD_CTX_free)> context(::EVP_MD_CTX_new(), &::EVP_MD_CTX_free);
    if (!context || ::EVP_DigestInit_ex(context.get(), ::EVP_sha256(), nullptr) != 1)
        fail(path, "no SHA-256 in libcrypto");
    readAll(path, [&context](unsigned char* data, std::size_t size) {
        return ::EVP_DigestUpdate(context.get(), data, size) == 1;
    });
    std::array<std::uint8_t, kDigestSize> digest{};
    unsigned int size = 0;
    // The library reports how many bytes it wrote; any count but 32 would leave part of the array
    // as zeros in the result.
    if (::EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != digest.size())
        fail(path, "the hash failed");
    return hexOf(digest);
}

#endif

} // namespace pindrel
