#include "panel/processor.h"

namespace vantle {

VantleAppBLMessageProcessor::VantleAppBLMessageProcessor() : localizationDictionary(this) {}

VantleAppBLMessageProcessor::~VantleAppBLMessageProcessor() {
    hostConfiguration.reset();
    commandCentreClient.reset();
}

int32_t VantleAppBLMessageProcessor::init(const char16_t* arguments, const HostInitRecord& record) {
    if (ProcessMessageManager::init(arguments, record) == 0) return 0;
    return 0;
}

// Nothing is torn down: the host may go on sending messages.
int32_t VantleAppBLMessageProcessor::finalize(const char16_t* /*text*/) {
    return 1;
}

VantleAppBLMessageProcessor& getProcessor() {
    static VantleAppBLMessageProcessor processor;
    return processor;
}

}  // namespace vantle
