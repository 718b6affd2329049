// Share pages: "<share id>/<token>[/<rest>]", the door through which a
// share's recipients list it and reach the items in it.
//
//   nothing after the token   the share's entries (sent here, as HTML)
//   .p<id>                    a playlist of the share: its contents
//   .p<id>/<item>             an item of that playlist
//   .<item>                   an entry of the share, or a file or folder
//                             inside a folder the share holds
//
// A page is refused (null: the framework answers 404 with its refusal page)
// unless the share exists (a pls row with recipients), the whole token
// matches, its lifetime has not passed, a private share's request carries a
// session of one of its recipients, and what the rest names is in the share.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "http.h"
#include "share_path.h"

// 1 when the ".f"/".d" item lies inside a folder entry of list on the same
// volume (any depth; a volume's root folder covers the whole volume).
int containVXDir(const char* itemId, std::string_view list);

// 1 when the request has a session whose user is one of recipients (","
// separated, compared without case).
int vxVXSessionUser(const HTTPREQ* req, std::string_view recipients);

// The page finder's check of a ".s" page: the page to serve, or null when
// refused. Listings it answers itself (the request is then answered).
const char* vxValidateShareAccess(HTTPREQ* req);

// A listing that goes out as HTML: "<", ">" and "&" (only ever inside its
// strings) become \u003c, \u003e, \u0026, so no browser reads markup in it.
void htmlSafeJson(std::string* json);
