// Beast's own (non-template) implementation, compiled once here rather than in server.cpp's every build:
// this library is built with BOOST_BEAST_SEPARATE_COMPILATION, and it is the only user of Beast.
#include <boost/beast/src.hpp>
