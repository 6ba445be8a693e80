// nginx as the document server behind a share's map, for the ranged reads
// and downloads: the files its "Get" command serves, and the map and
// session of a share pointed at it.
#pragma once

#include "badservertest.h"
#include "dircachetest.h"

#include "psock.h"
#include "savedconn.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Whether nginx is there to start; in CI its absence fails the test.
inline bool NginxTest_Installed()
{
    if (PlvNginx::Installed())
        return true;
    if (PlvTest_InCi())
        ADD_FAILURE() << PlvNginx::Program << " is missing";
    return false;
}

// The folder of the started Nginx from which the "Get" command's files are
// served, created.
inline std::string NginxTest_GetFolder(const PlvNginx& Nginx)
{
    std::string Folder = Nginx.Folder() + "/lvcgi/lv.py/Get";
    std::filesystem::create_directories(Folder);
    return Folder;
}

// Bytes served as the "Get" command's file Name.
inline void NginxTest_Serve(const PlvNginx& Nginx, const std::string& Name, const std::vector<UCHAR>& Bytes)
{
    std::ofstream(NginxTest_GetFolder(Nginx) + "/" + Name, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), (std::streamsize)Bytes.size());
}

// The share's map addresses the started Nginx, its session's saved
// connections are set up, and sockets give up after 50 ms.
inline void NginxTest_Point(const PlvNginx& Nginx, TestShare& Share)
{
    PlvTest_PointMapAt(Nginx.Url(), Share.Map, Share.Session);
}
