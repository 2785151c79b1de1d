#include "support/TressamoClient.h"

namespace HvaTest {

std::string CTressamoClient::Program()
{
    return HVA_TRESSAMO_CLIENT;
}

} // namespace HvaTest
