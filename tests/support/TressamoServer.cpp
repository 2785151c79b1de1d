#include "support/TressamoServer.h"

namespace HvaTest {

std::string CTressamoServer::Program()
{
    return HVA_TRESSAMO_SERVER;
}

} // namespace HvaTest
