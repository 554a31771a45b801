/*
 * Builds the look-ahead's objects, links them through raw pointers and takes them down in a fixed
 * order. The controller receives its collaborators in one Parts value, and the prefetcher is then
 * given the controller as its owner, because each needs the other.
 */
#include "lookahead/LookAhead.h"

#include "lookahead/DiskCacheReplyStore.h"
#include "lookahead/LookAheadHost.h"
#include "prefetch/AdFilter.h"
#include "prefetch/ExtensionRules.h"
#include "prefetch/LinkLearning.h"
#include "prefetch/LookAheadBudget.h"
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
      learningPath_((setup.applicationDirectory / LinkLearning::FileName).string()),
      learning_(std::make_unique<LinkLearning>()),
      prefetcher_(std::make_unique<Prefetcher>((setup.applicationDirectory / "AHEADSET.INI").string(), setup.maxQueue))
{
    if (learning_->load(learningPath_) == LinkLearning::Load::Damaged)
    {
        setup.host->logLine("***Look-ahead learning in " + learningPath_ + " unreadable: started afresh");
    }
    // Made only now, so that the learning it is given has already been loaded.
    budget_ = std::make_unique<LookAheadBudget>(*learning_);
    LookAheadController::Parts parts;
    parts.host = setup.host;
    parts.prefetcher = prefetcher_.get();
    parts.hostTable = setup.hostTable;
    parts.extensionRules = extensionRules_.get();
    parts.adFilter = adFilter_.get();
    parts.partialCache = partialStore_.get();
    parts.safety = safety_.get();
    parts.originPool = setup.originPool;
    parts.learning = learning_.get();
    parts.budget = budget_.get();
    // The controller copies parts, so every pointer must be set before this line.
    controller_ = std::make_unique<LookAheadController>(parts);
    prefetcher_->setExtensionRules(extensionRules_.get());
    prefetcher_->setLearning(learning_.get());
    prefetcher_->setOwner(controller_.get());
}

LookAhead::~LookAhead()
{
    // Its fetches end here, while the objects they point to still exist and before the learning is
    // checked for changes.
    controller_.reset();
    if (learning_->isModified())
    {
        (void)saveLearning();
    }
}

bool LookAhead::saveLearning()
{
    return learning_->save(learningPath_);
}

void LookAhead::setOwnAddress(const std::string& address, int port)
{
    safety_->setOwnAddress(address, port);
    // The controller hands the port to each fetch as it starts, with a negative one becoming 0;
    // fetches already running keep the earlier value.
    controller_->setOwnPort(port);
}

} // namespace tarvello
