#include "engine/LookAhead.h"

#include "engine/DiskCacheReplyStore.h"
#include "prefetch/AdFilter.h"
#include "prefetch/ExtensionRules.h"
#include "prefetch/LookAheadSafety.h"
#include "prefetch/Prefetcher.h"
#include "prefetch/RecentNames.h"

namespace tarvello
{

LookAhead::LookAhead(const Setup& setup)
    : extensionRules_(std::make_unique<ExtensionRules>(*setup.settings)),
      adFilter_(std::make_unique<AdFilter>(*setup.settings)), recentNames_(std::make_unique<RecentNames>()),
      safety_(std::make_unique<LookAheadSafety>()),
      partialStore_(setup.partialCache ? std::make_unique<DiskCacheReplyStore>(*setup.partialCache) : nullptr),
      prefetcher_(std::make_unique<Prefetcher>((setup.applicationDirectory / "AHEADSET.INI").string(), setup.maxQueue))
{
    LookAheadController::Parts parts;
    parts.host = setup.host;
    parts.prefetcher = prefetcher_.get();
    parts.hostTable = setup.hostTable;
    parts.extensionRules = extensionRules_.get();
    parts.adFilter = adFilter_.get();
    parts.partialCache = partialStore_.get();
    parts.safety = safety_.get();
    parts.originPool = setup.originPool;
    controller_ = std::make_unique<LookAheadController>(parts);
    prefetcher_->setExtensionRules(extensionRules_.get());
    prefetcher_->setOwner(controller_.get());
}

LookAhead::~LookAhead()
{
    controller_.reset();
}

void LookAhead::setOwnAddress(const std::string& address, int port)
{
    safety_->setOwnAddress(address, port);
    controller_->setOwnPort(port);
}

} // namespace tarvello
