// C games build against vxapi_json.h alone, so its JSON records are a second
// declaration of the runtime's (foundation/json.h). Here both meet, each in
// a namespace of its own, and must agree on every field.
#include <stddef.h>
#include <stdint.h>

namespace rt {
#include "foundation/json.h"
}
namespace game {
#include "gameapi/vxapi_json.h"
}
using namespace rt;

#define VX_SAME_FIELD(type, field) \
    static_assert(offsetof(type, field) == offsetof(game::type, field), #type "." #field)

static_assert(sizeof(JSONValue) == sizeof(game::JSONValue));
VX_SAME_FIELD(JSONValue, type);
VX_SAME_FIELD(JSONValue, data);
static_assert(kJSONNull == int(game::kJSONNull) && kJSONTrue == int(game::kJSONTrue) &&
              kJSONFalse == int(game::kJSONFalse) && kJSONInteger == int(game::kJSONInteger) &&
              kJSONFloat == int(game::kJSONFloat) && kJSONString == int(game::kJSONString) &&
              kJSONArray == int(game::kJSONArray) && kJSONTable == int(game::kJSONTable));

// The bit fields share one word after userdata: the next field's offset pins it.
static_assert(sizeof(JSONEncoder) == sizeof(game::JSONEncoder));
VX_SAME_FIELD(JSONEncoder, writeText);
VX_SAME_FIELD(JSONEncoder, userdata);
VX_SAME_FIELD(JSONEncoder, startArray);
VX_SAME_FIELD(JSONEncoder, addArrayMember);
VX_SAME_FIELD(JSONEncoder, endArray);
VX_SAME_FIELD(JSONEncoder, startTable);
VX_SAME_FIELD(JSONEncoder, addTableMember);
VX_SAME_FIELD(JSONEncoder, endTable);
VX_SAME_FIELD(JSONEncoder, writeNull);
VX_SAME_FIELD(JSONEncoder, writeFalse);
VX_SAME_FIELD(JSONEncoder, writeTrue);
VX_SAME_FIELD(JSONEncoder, writeInt);
VX_SAME_FIELD(JSONEncoder, writeDouble);
VX_SAME_FIELD(JSONEncoder, writeString);

static_assert(sizeof(JSONDecoder) == sizeof(game::JSONDecoder));
VX_SAME_FIELD(JSONDecoder, onError);
VX_SAME_FIELD(JSONDecoder, onBeginList);
VX_SAME_FIELD(JSONDecoder, acceptMember);
VX_SAME_FIELD(JSONDecoder, onMember);
VX_SAME_FIELD(JSONDecoder, acceptItem);
VX_SAME_FIELD(JSONDecoder, onItem);
VX_SAME_FIELD(JSONDecoder, onEndList);
VX_SAME_FIELD(JSONDecoder, userdata);
VX_SAME_FIELD(JSONDecoder, rawLists);
VX_SAME_FIELD(JSONDecoder, path);
VX_SAME_FIELD(JSONDecoder, stopText);

static_assert(sizeof(JSONReader) == sizeof(game::JSONReader));
VX_SAME_FIELD(JSONReader, read);
VX_SAME_FIELD(JSONReader, userdata);
