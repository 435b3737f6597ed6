// Secret protection: round trip, stored form, and values that must not open.

#include "platform/protect.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

namespace velk {
namespace {

using testing::TempEnv;

// Sealing one value twice must give two different stored forms, neither holding the plaintext, and
// both must open back to it. The third case passes length 8 explicitly: six bytes of UTF-8 text, a
// NUL, then "x", so the embedded NUL and the byte after it must survive.
TEST(Protect, RoundTripWithFreshNonces) {
    TempEnv env;
    for (std::string plain : {std::string("s3cret"), std::string(""), std::string("中文\0x", 8)}) {
        auto a = protect_secret(plain);
        auto b = protect_secret(plain);
        ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
        EXPECT_TRUE(is_protected(*a));
        EXPECT_NE(*a, *b);
        // An empty plaintext is skipped here, since find of an empty string always matches at 0.
        if (!plain.empty()) {
            EXPECT_EQ(a->find(plain), std::string::npos);
        }
        auto back = unprotect_secret(*a);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, plain);
    }
}

TEST(Protect, DamagedOrForeignValuesDoNotOpen) {
    TempEnv env;
    auto sealed = protect_secret("s3cret");
    ASSERT_TRUE(sealed);
    std::string flipped = *sealed;
    // One character near the end is changed, to 'B' if it was 'A', else to 'A', so the value
    // always differs.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    for (const std::string& bad : {flipped, std::string("enc1:"), std::string("enc1:!!!"), std::string("plain"),
                                   sealed->substr(0, 20)}) {
        auto opened = unprotect_secret(bad);
        ASSERT_FALSE(opened) << bad;
        // A refusal's error text must never contain the secret.
        EXPECT_EQ(opened.error().find("s3cret"), std::string::npos);
    }

#ifndef _WIN32
    // Another user's key file: Windows has none, the account's data protection seals there.
    env.set("XDG_DATA_HOME", (env.root() / "someone-else").string());
    // With another data folder the key differs, so a value sealed under one key does not open
    // under the other.
    EXPECT_FALSE(unprotect_secret(*sealed));
    auto other = protect_secret("s3cret");
    ASSERT_TRUE(other);
    env.set("XDG_DATA_HOME", (env.root() / "xdg-data").string());
    EXPECT_FALSE(unprotect_secret(*other));
#endif
}

TEST(Protect, DamagedKeyFileIsRefused) {
    VELK_SKIP_ON_WINDOWS("Windows seals new values without a key file");
    TempEnv env;
    ASSERT_TRUE(protect_secret("x"));
    // The key file is cut to a few bytes, after which new sealing must fail.
    std::ofstream(*protect_key_path(), std::ios::trunc) << "short";
    EXPECT_FALSE(protect_secret("x"));
}

TEST(Protect, KeyPathFallsBackToHome) {
    VELK_SKIP_ON_WINDOWS("the Windows key file lives under LOCALAPPDATA, whatever HOME says");
    TempEnv env;
    env.unset("XDG_DATA_HOME");
    env.set("HOME", (env.root() / "home").string());
    EXPECT_EQ(*protect_key_path(), env.root() / "home" / ".local" / "share" / "velkscanor" / "protect.key");
}

}  // namespace
}  // namespace velk
