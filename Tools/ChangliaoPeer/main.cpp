// TarvoChangliaoPeer: the Changliao stand-in as a second process of the same simulated device
// (it shares the pasteboard store named by $TARVO_PASTEBOARDS).
//
//   TarvoChangliaoPeer [--system <version>] registration <appID>
//       prints the application's registration entry as an XML property list; exit 1 without one
//   TarvoChangliaoPeer [--system <version>] launch <appID> [<account>]
//       leaves a launch record (2040) for the application; exit 1 when it cannot be written
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/UIKit/UIDevice.h"
#include "Tools/ChangliaoPeer/ChangliaoPeer.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--system") {
        UIDevice::currentDevice()->setSystemVersion(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() == 2 && args[0] == "registration") {
        auto entry = ChangliaoPeer::registrationEntry(args[1]);
        if (!entry)
            return 1;
        auto xml = NSPropertyListSerialization::dataWithPropertyList(*entry, NSPropertyListFormat::XML);
        if (!xml)
            return 1;
        std::fwrite(xml->bytes(), 1, xml->length(), stdout);
        return 0;
    }
    if ((args.size() == 2 || args.size() == 3) && args[0] == "launch") {
        std::optional<std::string> account;
        if (args.size() == 3)
            account = args[2];
        return ChangliaoPeer::leaveRecord(args[1], ChangliaoPeer::launchRecord(account)) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: TarvoChangliaoPeer [--system <version>] registration <appID> | launch <appID> [<account>]\n");
    return 2;
}
