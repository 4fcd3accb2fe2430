// Keyed-archive bytes -> Value; what was read archives again and reads back equal. The same
// bytes are also read as an archive of coding objects (a small class asking for every kind of
// field), which must end in an object or an error, never a crash.
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSCoder.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/Object.h"

#include <cstdlib>

class FuzzCodingNode final : public Object, public NSCoding {
public:
    static std::shared_ptr<FuzzCodingNode> make() { return std::shared_ptr<FuzzCodingNode>(new FuzzCodingNode()); }
    void encodeWithCoder(NSCoder& coder) const override
    {
        coder.encodeObject(std::static_pointer_cast<Object>(_next), "next");
        coder.encodeObject(_children, "children");
    }
    bool initWithCoder(NSCoder& coder) override
    {
        coder.decodeBoolForKey("flag");
        coder.decodeIntegerForKey("count");
        coder.decodeInt32ForKey("count32");
        coder.decodeDoubleForKey("ratio");
        coder.decodeObjectForKey("value");
        coder.decodeStringForKey("text");
        _next = coder.decodeObjectOfClass<FuzzCodingNode>("FuzzCodingNode", "next");
        _children = coder.decodeArrayOfObjectsOfClass("FuzzCodingNode", "children");
        return true;
    }

private:
    FuzzCodingNode() = default;
    std::shared_ptr<FuzzCodingNode> _next;
    std::vector<std::shared_ptr<Object>> _children;
};
TARVO_REGISTER_CLASS(FuzzCodingNode, NSObject);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    Data data(bytes, size);
    if (auto object = NSKeyedUnarchiver::unarchivedObjectOfClass("FuzzCodingNode", data); object.ok() && *object)
        (void)NSKeyedArchiver::archivedDataWithRootObject(*object);
    auto value = NSKeyedUnarchiver::unarchiveObjectWithData(data);
    if (!value.ok())
        return 0;
    auto archived = NSKeyedArchiver::archivedDataWithRootObject(*value);
    if (!archived.ok())
        return 0;
    auto back = NSKeyedUnarchiver::unarchiveObjectWithData(*archived);
    if (!back.ok() || !(*back == *value))
        std::abort();
    return 0;
}
