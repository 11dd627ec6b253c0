/*
 * Rethrows the exception being handled. For the known types it builds a fresh exception_ptr from a
 * copy of the caught object, and any other type is passed on through current_exception unchanged.
 */
#include "qzble/model/detail/DetachedError.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "qzble/async/Cancellation.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {

std::exception_ptr detachedCurrentError() {
    try {
        throw;
    } catch (const QZBLEError& e) {
        return std::make_exception_ptr(e);
    } catch (const std::filesystem::filesystem_error& e) {
        return std::make_exception_ptr(e);
    } catch (const async::CancellationError& e) {
        return std::make_exception_ptr(e);
    } catch (const std::runtime_error& e) {
        // A copy would share the message's buffer through the runtime's reference count.
        if (typeid(e) == typeid(std::runtime_error))
            return std::make_exception_ptr(std::runtime_error(std::string(e.what())));
        return std::current_exception();
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace qzble
