# The LV2 bundle's description of itself: its author reachable by e-mail (a
# mailto: URI, not a path inside the bundle) and the product's version.
# cmake -DBUNDLE=<bundle dir> -DVERSION=<x.y.z> -P check_lv2_about.cmake
file(READ "${BUNDLE}/dsp.ttl" ttl)
if(NOT ttl MATCHES "foaf:mbox <mailto:[^>@ ]+@[^> ]+>")
    message(FATAL_ERROR "dsp.ttl gives no mailto: address for the author")
endif()
string(FIND "${ttl}" "doap:description \"ORVIK Tavlo ${VERSION}:" at)
if(at EQUAL -1)
    message(FATAL_ERROR "dsp.ttl's description does not carry the version ${VERSION}")
endif()
