// Fetches against a real HTTPS service on loopback (a self-signed
// certificate made for the test), and request signatures.
#include "http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "art_service.h"
#include "md5sig.h"

namespace {

// Later tests compare against literal names such as "timeout", "cancelled", "toolarge", "status"
// and "failed", so those literals must match what vxHttpErrorName returns for each error.
const char* name(VXHttpError e) { return vxHttpErrorName(e); }

class HttpClient : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own service, named after the running test, so no state carries from
        // one test to the next.
        svc = std::make_unique<ArtService>(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        svc->addFile("hello.txt", "hello");
        // big.bin is exactly 2000 bytes, which the limit cases straddle: a limit of 1999 must
        // refuse it and a limit of exactly 2000 must accept it.
        svc->addFile("big.bin", std::string(2000, 'b'));
        ASSERT_TRUE(svc->start());
    }
    // With trusted left true, the request carries the service's CA file, so its self-signed
    // certificate verifies. Passing false leaves caFile at its default, and the fetch then fails
    // as Unreachable.
    VXHttpGet get(const std::string& url, bool trusted = true) {
        VXHttpGet g;
        g.url = url;
        if (trusted) g.caFile = svc->caFile();
        return g;
    }
    // A signed look-up the service answers from its table.
    std::string lookUp(const std::string& album) {
        // The signature covers the path and query without the "&sig=" part, keyed with the
        // service's key. For example, album "slow" signs "/artpath.php?artist=A&album=slow", and
        // the sig is then appended last.
        std::string text = "/artpath.php?artist=A&album=" + album;
        return svc->url(text + "&sig=" + vxMD5Sig(text, svc->key()));
    }
    std::unique_ptr<ArtService> svc;
};

TEST_F(HttpClient, VerifiesCertificatesKeepsToSchemesAndLimits) {
    struct Case {
        const char* what;
        VXHttpGet get;
        VXHttpError error;
        std::string body;
    };
    // The lambda takes the request by value and returns the changed copy, so the request made by
    // get() is left as it was. The default limit is 1 << 20, that is 1048576 bytes.
    auto with = [](VXHttpGet g, const char* protocols, uint64_t maxBytes = 1 << 20) {
        g.protocols = protocols;
        g.maxBytes = maxBytes;
        return g;
    };
    std::string port = svc->host().substr(svc->host().find(':'));
    // Cases built with get() alone keep VXHttpGet's default protocols, and the plain-http case
    // expects that default to refuse http. Even "http,https" must refuse a file URL, whether it is
    // given directly or reached through a redirect.
    const Case cases[] = {
        {"trusted through the CA file", get(svc->url("/files/hello.txt")), VXHttpError::None,
         "hello"},
        {"self-signed, no CA file", get(svc->url("/files/hello.txt"), false),
         VXHttpError::Unreachable, ""},
        {"a name the certificate does not hold",
         get("https://localhost" + port + "/files/hello.txt"), VXHttpError::Unreachable, ""},
        {"refused connection", get("https://" + svc->deadHost() + "/files/hello.txt"),
         VXHttpError::Unreachable, ""},
        {"status 404", get(svc->url("/files/none.txt")), VXHttpError::Status, ""},
        {"announced length over the limit", with(get(svc->url("/files/big.bin")), "https", 1999),
         VXHttpError::TooLarge, ""},
        {"exactly the limit", with(get(svc->url("/files/big.bin")), "https", 2000),
         VXHttpError::None, std::string(2000, 'b')},
        {"unannounced length over the limit", with(get(svc->url("/stream/5000")), "https", 1000),
         VXHttpError::TooLarge, ""},
        {"plain http where only https may go", get("http://" + svc->host() + "/files/hello.txt"),
         VXHttpError::BadAddress, ""},
        {"a local file", with(get("file:///etc/hostname"), "http,https"), VXHttpError::BadAddress,
         ""},
        {"redirect followed", get(svc->url("/redirect?to=" + svc->url("/files/hello.txt"))),
         VXHttpError::None, "hello"},
        {"redirect to a local file",
         with(get(svc->url("/redirect?to=file:///etc/hostname")), "http,https"),
         VXHttpError::BadAddress, ""},
    };
    for (const Case& c : cases) {
        std::string body;
        // Each case gets a fresh body, and only successful cases check it. Status failures check
        // the 404 in r.status instead.
        VXHttpResult r = vxHttpGetText(c.get, &body);
        EXPECT_STREQ(name(r.error), name(c.error)) << c.what << ": " << r.detail;
        if (c.error == VXHttpError::None) {
            EXPECT_EQ(body, c.body) << c.what;
        } else if (c.error == VXHttpError::Status) {
            EXPECT_EQ(r.status, 404) << c.what;
        }
    }
}

TEST_F(HttpClient, AStalledAnswerEndsAtTheTimeLimitOrWhenCancelled) {
    svc->setTable("A\tslow\t<stall>\n");
    auto began = std::chrono::steady_clock::now();
    VXHttpGet g = get(lookUp("slow"));
    // The second limit, the 10-second bound, only keeps a hung fetch from passing. The 800 ms
    // limit is what must end this fetch.
    g.timeLimit = std::chrono::milliseconds(800);
    std::string body;
    EXPECT_STREQ(name(vxHttpGetText(g, &body).error), "timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));

    // The cancel lambda captures began by reference, so it has to be reset here before the
    // callback is set. The 5-minute time limit then leaves cancellation, after 300 ms, as the only
    // thing that can end the fetch.
    began = std::chrono::steady_clock::now();
    g.timeLimit = std::chrono::minutes(5);
    g.cancelled = [&] {
        return std::chrono::steady_clock::now() - began > std::chrono::milliseconds(300);
    };
    EXPECT_STREQ(name(vxHttpGetText(g, &body).error), "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

TEST_F(HttpClient, AFileIsWholeOrAbsent) {
    std::string path = svc->dir() + "/got.bin";
    VXHttpResult r = vxHttpGetFile(get(svc->url("/files/big.bin")), path);
    EXPECT_TRUE(r.ok()) << r.detail;
    EXPECT_EQ(ArtService::read(path), std::string(2000, 'b'));

    // path still holds the 2000 bytes from the successful fetch above. The failed fetches below
    // must leave no file there at all, not a partial one and not the old one.
    VXHttpGet small = get(svc->url("/stream/5000"));
    small.maxBytes = 1000;
    EXPECT_STREQ(name(vxHttpGetFile(small, path).error), "toolarge");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_STREQ(name(vxHttpGetFile(get(svc->url("/files/none")), path).error), "status");
    EXPECT_FALSE(std::filesystem::exists(path));
    // vxHttpGetFile does not create missing directories; a target in one fails as "failed".
    EXPECT_STREQ(
        name(vxHttpGetFile(get(svc->url("/files/hello.txt")), svc->dir() + "/no/such/dir/x").error),
        "failed");
}

TEST(MD5Sig, IsHmacMd5InLowerCaseHex) {
    // RFC 2202, section 2: cases 1, 2, 3 and 6 (a key longer than a block).
    struct Case {
        std::string key, text, sig;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    };
    // vxMD5Sig takes the text first and the key second, the reverse of the order in the Case
    // fields.
    for (const Case& c : cases) EXPECT_EQ(vxMD5Sig(c.text, c.key), c.sig) << c.text;
}

}  // namespace
