// Each public header must compile on its own; this unit includes the ones without a source file.
#include "qzble/channels/FileTransChannelHandler.hpp"
#include "qzble/channels/PayCodeChannelHandler.hpp"
#include "qzble/model/QZDeviceBindingStore.hpp"
#include "qzble/model/QZDeviceIdentityResolver.hpp"
#include "qzble/services/health/HealthSyncData.hpp"
#include "qzble/transfer/QZAvatarPackageProvider.hpp"
#include "qzble/transfer/QZDialPackageProvider.hpp"
#include "qzble/model/QZBattery.hpp"
