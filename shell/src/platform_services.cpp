// Hook for the two platform services. Each comes from its own folder (src/updater,
// src/notify); while a folder is absent the program runs without that service.
#include "platform_services.hpp"

// A service is attached once its folder provides the factory header.
#if defined(VORTELL_HAVE_UPDATER) && __has_include("updater/service.hpp")
#include "updater/service.hpp"
#define VORTELL_ATTACH_UPDATER 1
#endif
#if defined(VORTELL_HAVE_NOTIFY) && __has_include("notify/service.hpp")
#include "notify/service.hpp"
#define VORTELL_ATTACH_NOTIFY 1
#endif

namespace vortell {

std::unique_ptr<framework::Service> make_update_installer() {
#if VORTELL_ATTACH_UPDATER
    return updater::make_service();
#else
    return nullptr;
#endif
}

std::unique_ptr<framework::Service> make_notification_service() {
#if VORTELL_ATTACH_NOTIFY
    return notify::make_service();
#else
    return nullptr;
#endif
}

}  // namespace vortell
