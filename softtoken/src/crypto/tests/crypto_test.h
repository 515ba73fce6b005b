// The test support under the short names every test of the token's cryptography uses.
#pragma once

#include "certdesk/test_support.h"

namespace softtoken::crypto {

namespace test = certdesk::test;
using test::kCryptoProA;

}  // namespace softtoken::crypto
