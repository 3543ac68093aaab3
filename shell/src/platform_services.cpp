// Hook for the two platform services. Each comes from its own folder (src/updater,
// src/notify); while a folder is absent the program runs without that service.
#include "platform_services.hpp"

#if VORTELL_HAVE_UPDATER
#include "updater/service.hpp"
#endif
#if VORTELL_HAVE_NOTIFY
#include "notify/service.hpp"
#endif

namespace vortell {

std::unique_ptr<framework::Service> make_update_installer() {
#if VORTELL_HAVE_UPDATER
    return updater::make_service();
#else
    return nullptr;
#endif
}

std::unique_ptr<framework::Service> make_notification_service() {
#if VORTELL_HAVE_NOTIFY
    return notify::make_service();
#else
    return nullptr;
#endif
}

}  // namespace vortell
