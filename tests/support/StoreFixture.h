#pragma once

// The store's test fixture: a fresh store in a throw-away data folder, and a
// credential store that is down.

#include "support/RawDb.h"
#include "store/Store.h"

#include <gtest/gtest.h>

namespace kestrel::store::test {

// A credential store that is down: every call fails.
class FailingCredentialStore final : public CredentialStore {
public:
    static constexpr char const* kMessage = "the Secret Service is not reachable: test";
    Result<void> store(std::string const&, std::string const&) override { return fail(ErrorKind::Credential, kMessage); }
    Result<std::optional<std::string>> lookup(std::string const&) override
    {
        return fail(ErrorKind::Credential, kMessage);
    }
    Result<void> remove(std::string const&) override { return fail(ErrorKind::Credential, kMessage); }
    Result<void> probe() override { return fail(ErrorKind::Credential, kMessage); }
};

// A fresh store in a throw-away data folder, with keys kept in memory.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }

    void reopen(std::shared_ptr<CredentialStore> keys = nullptr)
    {
        if (keys)
            credentials = std::move(keys);
        store.reset();
        auto opened = Store::open(dir.path(), credentials);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store = *opened;
    }

    std::filesystem::path dbPath() const { return dir.path() / "app.db"; }

    TempDir dir;
    std::shared_ptr<CredentialStore> credentials = makeMemoryCredentialStore();
    std::shared_ptr<Store> store;
};

} // namespace kestrel::store::test
