/*
 * Gives each PeripheralDelegate callback an empty body, so a subclass overrides only the answers
 * it uses, and every other answer, its error included, is dropped without effect.
 */
#include "qzble/platform/bluetooth/Peripheral.hpp"

namespace qzble::platform {

// The parameters stay unnamed because the defaults read none of them; a delegate that has to
// notice a failed discovery, subscription or write must override the matching method.
void PeripheralDelegate::peripheralDidDiscoverServices(Peripheral&, std::exception_ptr) {}
void PeripheralDelegate::peripheralDidDiscoverCharacteristics(Peripheral&, const std::shared_ptr<Service>&,
                                                              std::exception_ptr) {}
void PeripheralDelegate::peripheralDidUpdateNotificationState(Peripheral&,
                                                              const std::shared_ptr<Characteristic>&,
                                                              std::exception_ptr) {}
void PeripheralDelegate::peripheralDidUpdateValue(Peripheral&, const std::shared_ptr<Characteristic>&,
                                                  std::exception_ptr) {}
void PeripheralDelegate::peripheralDidWriteValue(Peripheral&, const std::shared_ptr<Characteristic>&,
                                                 std::exception_ptr) {}
void PeripheralDelegate::peripheralIsReadyToSendWriteWithoutResponse(Peripheral&) {}

}  // namespace qzble::platform
