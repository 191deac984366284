#pragma once
// How the linked carrier bundle changed when the bundle handler (re)linked it.

#include <cstdint>

enum BundleChangeType : int32_t {
  kBundleChangeTypeUnknown = -1,
  kBundleChangeTypeNoChange = 0,
  kBundleChangeTypeUpdate = 1,
  kBundleChangeTypeCarrierChange = 2,
  kBundleChangeTypeInitialSetUp = 3,
  kBundleChangeTypeOverrideSwitch = 4,
  kBundleChangeTypeSetupError = 5,
};

// "kBundleChangeTypeUnknown" ... "kBundleChangeTypeSetupError";
// "Could not determine the change type" otherwise.
const char* asString(BundleChangeType type);
