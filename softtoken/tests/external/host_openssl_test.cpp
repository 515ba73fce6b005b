// The module inside a program that set up OpenSSL on its own: the GOST engine made the default
// by a configuration, as the openssl tool does, and a narrowed string mask.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/crypto.h>

#include "module_fixture.h"

namespace external {
namespace {

class HostOpensslTest : public TokenTest {};

TEST_F(HostOpensslTest, ModuleWorksBesideTheHostsOwnGostEngine) {
    // A configuration that loads the gost engine and makes it the default for ALL algorithms, set
    // up before the module loads.
    test::writeText(File("openssl.cnf"),
                    "openssl_conf = openssl_def\n[openssl_def]\nengines = engines\n"
                    "[engines]\ngost = gost\n[gost]\nengine_id = gost\ndefault_algorithms = ALL\n");
    std::unique_ptr<OPENSSL_INIT_SETTINGS, decltype(&OPENSSL_INIT_free)> settings(
        OPENSSL_INIT_new(), OPENSSL_INIT_free);
    ASSERT_TRUE(settings);
    ASSERT_EQ(OPENSSL_INIT_set_config_filename(settings.get(), File("openssl.cnf").c_str()), 1);
    ASSERT_EQ(OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, settings.get()), 1);
    // The string has the form ENGINESDIR: "<path>", so cutting after the first quote and dropping
    // the last character leaves the bare path.
    std::string folder = OpenSSL_version(OPENSSL_ENGINES_DIR);  // ENGINESDIR: "..."
    folder = folder.substr(folder.find('"') + 1);
    folder.pop_back();
    // RTLD_NOLOAD returns a handle only if the engine is already loaded, proving the host's
    // configuration loaded it; dlclose drops the extra reference.
    void* engine = dlopen((folder + "/gost.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(engine, nullptr) << "the host loaded the engine from " << folder;
    dlclose(engine);
    // A host may also narrow the string types OpenSSL picks for names, as openssl req does.
    ASSERT_EQ(ASN1_STRING_set_default_mask_asc("nombstr"), 1);

    ExtendedSession module;
    auto [publicKey, privateKey] = module.generateKeyPair("7701234567", "7701234567");
    // strings owns the text, and subject and extensions point into it, so it must outlive the
    // createCsr call.
    std::vector<std::string> strings{"CN", "Хост", "keyUsage", "digitalSignature"};
    std::vector<char*> subject{strings[0].data(), strings[1].data()};
    std::vector<char*> extensions{strings[2].data(), strings[3].data()};
    ModuleBuffer request(module);
    ASSERT_EQ(module.createCsr(module.handle(), publicKey, subject.data(), 2, &request.data,
                               &request.length, 0, nullptr, 0, extensions.data(), 2),
              static_cast<CK_RV>(CKR_OK));
    test::writeText(File("request.pem"), request.Text());
    auto verify = test::runCommand(
        {"openssl", "req", "-engine", "gost", "-verify", "-noout", "-in", File("request.pem")});
    EXPECT_NE(verify.output.find("verify OK"), std::string::npos) << verify.output;
    auto parsed = test::runCommand({"openssl", "asn1parse", "-in", File("request.pem")});
    // The Cyrillic name must still be encoded as a UTF8STRING despite the host's narrowed mask.
    EXPECT_NE(parsed.output.find("UTF8STRING        :Хост"), std::string::npos) << parsed.output;

    // Signing is checked too: the issued certificate goes onto the token, and a detached signature
    // over the data must verify in certtool.
    const test::TestCa ca(10);
    const std::string pem = ca.issuePem(test::toBytes(request.Text()));
    test::writeText(File("cert.pem"), pem);
    CK_OBJECT_HANDLE certificate =
        module.addCertificate(test::pemToDer("x509", pem), "cert", "7701234567");
    std::string data = "данные";
    ModuleBuffer signature(module);
    ASSERT_EQ(module.pkcs7Sign(module.handle(), reinterpret_cast<CK_BYTE_PTR>(data.data()),
                               data.size(), certificate, &signature.data, &signature.length, 0,
                               nullptr, 0, SOFTTOKEN_PKCS7_DETACHED),
              static_cast<CK_RV>(CKR_OK));
    const test::CmsVerdict certtool =
        test::certtoolVerifiesCms(signature.Value(), File("cert.pem"), test::Trusted::Signer, data);
    EXPECT_TRUE(certtool.ok) << certtool.output;
}

}  // namespace
}  // namespace external
