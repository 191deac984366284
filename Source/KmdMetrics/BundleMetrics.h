#pragma once
// Carrier-bundle metrics: the state of the linked bundles and the update-check schedule
// (queriable), every update check and its outcome (pushed).
//
//   registerBundleMetrics(handler);                                     // once, when it starts
//   submitUpdateCheckMetric(logger, BundleType::kCarrier, "Carrier", BundleUpdateCheckTrigger::kUser);

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/libhvutil/Logger.h"
#include "Source/CarrierBundles/BundleTypes.h"

class CarrierBundleHandler;

int bundleTypeToMetric(BundleType type);
int bundleUpdateTriggerToMetric(BundleUpdateCheckTrigger trigger);
int bundleUpdateFailureToMetric(BundleUpdateResult result);

// Queriable callbacks of 0x800D7 to 0x800DA and 0x800DC; each holds the handler weakly and posts
// its work on the handler's queue.
void registerBundleMetrics(const std::shared_ptr<CarrierBundleHandler>& handler);
// On the handler's queue.
void submitBundleState(CarrierBundleHandler& handler, BundleType type);
void submitUpdateCheckSchedule(CarrierBundleHandler& handler);

// The update handler's metrics, logged on its logger.
void submitUpdateCheckMetric(const hvu::LoggerBase& logger, BundleType type, const std::string& bundleName,
                             BundleUpdateCheckTrigger trigger);
void submitUpdateResultMetric(const hvu::LoggerBase& logger, BundleUpdateResult result, BundleType type,
                              const std::string& bundleName, const std::string& a, const std::string& b,
                              bool updated);
