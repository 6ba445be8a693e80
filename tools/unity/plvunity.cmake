# Unity builds of the libraries (PLV_UNITY_BUILD): a library's C++ files
# compiled in batches, each batch one compile of a file that includes its
# members, which parses their headers once and emits each inline function and
# template instance once.
#
# A batch is our own file rather than CMake's UNITY_BUILD, whose files include
# their members by absolute path: such a file differs between two clones, and
# a clone elsewhere missed the compiler cache for every batch. Ours name their
# members relative to the batch's folder in the build folder.
#
# A member shares its translation unit with the files before and after it, so
# a file that could read another's file-local names or macros stays out:
# - a file that defines, undefines or sets a pragma (its macros would reach the
#   members after it, or come too late for a header an earlier member read);
# - a file with options, definitions or include folders of its own, a generated
#   file, one that two targets compile, one marked SKIP_UNITY_BUILD_INCLUSION;
# - a file that PLV_UNITY_APART lists. Its file-local routines share a name
#   with a routine that a batch mate defines or calls, so that in one unit a
#   call could resolve to the other file's overload without a word (found by
#   comparing each file's internal routines, in a build without batches, with
#   the names its batch mates' objects define and call); or its file-local
#   variables or types, or the system headers it includes, clash with a batch
#   mate's (the compiler refuses those). And in a static library, a file whose
#   objects run code when a program starts (constructors of its globals), or
#   that a program or test replaces with its own definitions: a program links
#   an archive's batch whole where it took only the members it called. The
#   list holds for these batches: a file added to a library shifts the batches
#   after it (tools/unity/unitycheck.py checks them). The unit test files'
#   batches (plv_unity_test_batches) keep out the files it lists too.
set(PLV_UNITY_BATCH_SIZE 8)
option(PLV_UNITY_BUILD "Compile the libraries' C++ files in batches of ${PLV_UNITY_BATCH_SIZE}, one compile each" OFF)

set(PLV_UNITY_APART
  console/driveassignment.cpp
  console/drivemount.cpp
  console/driverdiag.cpp
  console/gotourlmaps.cpp
  console/menucommands.cpp
  console/messagingwindow.cpp
  console/moreplaces.cpp
  console/mrxman.cpp
  console/productevents.cpp
  console/programinfo.cpp
  console/searchworker.cpp
  console/servermapcreate.cpp
  console/servermapdlg.cpp
  console/serverstore.cpp
  console/serverstorebyhandle.cpp
  console/tests/gotourlmaps_test.cpp
  console/tests/statusui_test.cpp
  console/tests/workfilemonitor_test.cpp
  console/traymenus.cpp
  gateway/auth/basicauth.cpp
  gateway/auth/smcredentials.cpp
  gateway/base/defaultsettings.cpp
  gateway/base/gatewayapp.cpp
  gateway/base/gatewaydialup.cpp
  gateway/client/httpclientupload.cpp
  gateway/client/httpconnect.cpp
  gateway/client/httpexchange.cpp
  gateway/content/contentobject.cpp
  gateway/content/itemproperties.cpp
  gateway/handler/handlerdial.cpp
  gateway/handler/handlerdownload.cpp
  gateway/handler/handlerlogin.cpp
  gateway/handler/handlerops.cpp
  gateway/handler/handlerprops.cpp
  gateway/http/accessmap.cpp
  gateway/http/httpheader.cpp
  gateway/http/requeststream.cpp
  gateway/module/gatewayclasses.cpp
  gateway/objects/collectionlist.cpp
  gateway/objects/lvauthenticator.cpp
  gateway/objects/lvobjsearch.cpp
  gateway/objects/lvobjupload.cpp
  gateway/objects/lvobjuploadbulk.cpp
  gateway/objects/searchrequest.cpp
  gateway/objects/searchterms.cpp
  gateway/tasks/docenumreplicator.cpp
  gateway/tasks/doclistenum.cpp
  gateway/tasks/listcollection.cpp
  gateway/tasks/lvtask.cpp
  gateway/tests/handlerlogin_test.cpp
  gateway/tests/handlerview_test.cpp
  gateway/tests/httpsocket_test.cpp
  gateway/tests/lvenumtask_test.cpp
  gateway/tests/mailitemprops_test.cpp
  gateway/tests/options_test.cpp
  gateway/tests/propertyids_test.cpp
  gateway/tests/searchsubmit_test.cpp
  gateway/ui/statusparent.cpp
  items/compoundhelpers.cpp
  items/downloadhelpers.cpp
  items/enumitemprops.cpp
  items/htmllinks.cpp
  items/htmlscan.cpp
  items/itembinding.cpp
  items/itemcatclasses.cpp
  items/itemchildren.cpp
  items/itemcopy.cpp
  items/itemcustom.cpp
  items/itemdisplay.cpp
  items/itemedit.cpp
  items/itemframe.cpp
  items/itemlists.cpp
  items/itemloadprops.cpp
  items/itemprop.cpp
  items/itempropsets.cpp
  items/itemschema.cpp
  items/itemsearch.cpp
  items/itemtask.cpp
  items/itemupload.cpp
  items/listingreply.cpp
  items/listings.cpp
  items/lockdelete.cpp
  items/maildownload.cpp
  items/mailhelpers.cpp
  items/persistvariant.cpp
  items/schemacache.cpp
  items/tests/clientprops_test.cpp
  items/tests/enumitemprops_test.cpp
  items/tests/itemaccess_test.cpp
  items/tests/itemcustom_test.cpp
  items/tests/itemfind_test.cpp
  items/tests/itemprop_test.cpp
  items/tests/propvalues_test.cpp
  items/tests/taskcontrol_test.cpp
  items/uploadhelper.cpp
  netdrv/mrx/psock/psocktls.cpp
  netdrv/mrx/psock/tests/psocktls_test.cpp
  netdrv/mrx/sys/auth/authparams.cpp
  netdrv/mrx/sys/base/tests/astring_test.cpp
  netdrv/mrx/sys/browse/pathresolve.cpp
  netdrv/mrx/sys/browse/querylisting.cpp
  netdrv/mrx/sys/browse/tests/querydir_test.cpp
  netdrv/mrx/sys/browse/tests/querysnapshot_test.cpp
  netdrv/mrx/sys/control/tests/foldermapctl_test.cpp
  netdrv/mrx/sys/data/mrxwrite.cpp
  netdrv/mrx/sys/data/streamprefetch.cpp
  netdrv/mrx/sys/data/tests/mrxwrite_test.cpp
  netdrv/mrx/sys/data/tests/streamprefetch_server_test.cpp
  netdrv/mrx/sys/data/tests/tempread_test.cpp
  netdrv/mrx/sys/dircache/dircacheupdate.cpp
  netdrv/mrx/sys/dircache/dirchangefile.cpp
  netdrv/mrx/sys/dircache/direntlist.cpp
  netdrv/mrx/sys/dircache/dirinfo.cpp
  netdrv/mrx/sys/dircache/dirwatch.cpp
  netdrv/mrx/sys/dircache/entryrecord.cpp
  netdrv/mrx/sys/dircache/foldermaps.cpp
  netdrv/mrx/sys/dircache/handlelessrename.cpp
  netdrv/mrx/sys/dircache/tests/dirinfo_test.cpp
  netdrv/mrx/sys/dircache/tests/dirnotify_test.cpp
  netdrv/mrx/sys/dircache/tests/webcheckouts_test.cpp
  netdrv/mrx/sys/dircache/usersessions.cpp
  netdrv/mrx/sys/dircache/webcheckouts.cpp
  netdrv/mrx/sys/files/closeupload.cpp
  netdrv/mrx/sys/files/deferredworker.cpp
  netdrv/mrx/sys/files/editlisting.cpp
  netdrv/mrx/sys/files/fsctl.cpp
  netdrv/mrx/sys/files/opencontinue.cpp
  netdrv/mrx/sys/files/rename.cpp
  netdrv/mrx/sys/files/savetemp.cpp
  netdrv/mrx/sys/files/tests/close_faults_test.cpp
  netdrv/mrx/sys/files/tests/close_server_test.cpp
  netdrv/mrx/sys/files/tests/closelocal_driver_test.cpp
  netdrv/mrx/sys/files/tests/create_test.cpp
  netdrv/mrx/sys/files/tests/createresolve_driver_test.cpp
  netdrv/mrx/sys/files/tests/deferredclose_server_test.cpp
  netdrv/mrx/sys/files/tests/eas_server_test.cpp
  netdrv/mrx/sys/files/tests/eas_test.cpp
  netdrv/mrx/sys/files/tests/editcheckin_server_test.cpp
  netdrv/mrx/sys/files/tests/localobject_test.cpp
  netdrv/mrx/sys/files/tests/setfileinfo_server_test.cpp
  netdrv/mrx/sys/files/workfile.cpp
  netdrv/mrx/sys/http/httpasync.cpp
  netdrv/mrx/sys/http/httpconn.cpp
  netdrv/mrx/sys/http/httpcookie.cpp
  netdrv/mrx/sys/http/httpheaders.cpp
  netdrv/mrx/sys/http/httprequest.cpp
  netdrv/mrx/sys/http/httpupload.cpp
  netdrv/mrx/sys/http/tests/httpconn_test.cpp
  netdrv/mrx/sys/http/tests/httpsocket_test.cpp
  netdrv/mrx/sys/serverops/changeops.cpp
  netdrv/mrx/sys/serverops/objquery.cpp
  netdrv/mrx/sys/serverops/pathtoroot.cpp
  netdrv/mrx/sys/serverops/propparse.cpp
  netdrv/mrx/sys/serverops/tests/autodefer_test.cpp
  netdrv/mrx/sys/serverops/tests/contentops_server_test.cpp
  netdrv/mrx/sys/serverops/tests/defaultprops_test.cpp
  netdrv/mrx/sys/serverops/tests/defaultpropsparent_test.cpp
  netdrv/mrx/sys/serverops/tests/dirpoll_server_test.cpp
  netdrv/mrx/sys/serverops/tests/netquery_server_test.cpp
  netdrv/mrx/sys/serverops/tests/objectops_server_test.cpp
  netdrv/mrx/sys/serverops/tests/objectupload_server_test.cpp
  netdrv/mrx/sys/serverops/tests/sequploader_server_test.cpp
  netdrv/mrx/sys/serverops/tests/sessionstate_test.cpp
  netdrv/mrx/sys/serverops/tests/userlogin_test.cpp
  netdrv/mrx/sys/serverops/tests/worksync_server_test.cpp
  netdrv/mrx/sys/serverops/tests/xmlbody_server_test.cpp
  netdrv/mrx/sys/testing/driverreset.cpp
  netdrv/mrx/sys/users/localpaths.cpp
  netdrv/mrx/sys/users/tests/driveconn_test.cpp
  netdrv/mrx/sys/users/tests/localpaths_test.cpp
  netdrv/mrx/sys/users/tests/objhandle_test.cpp
  netdrv/mrx/sys/users/tests/servermap_test.cpp
  netdrv/mrx/sys/users/tests/sysuser_test.cpp
  netdrv/mrx/sys/users/tests/userconfig_test.cpp
  netdrv/mrx/sys/users/tests/userflags_test.cpp
  netprovider/authexport.cpp
  netprovider/sources.cpp
  netprovider/tests/sources_test.cpp
  netprovider/web/tests/ssologin_test.cpp
  platform/com/active.cpp
  platform/com/classes.cpp
  platform/com/convert.cpp
  platform/com/tests/automation_test.cpp
  platform/com/typelib.cpp
  platform/cred/credui.cpp
  platform/crypt/certext.cpp
  platform/crypt/cryptkey.cpp
  platform/crypt/cryptui.cpp
  platform/crypt/tests/cert_test.cpp
  platform/crypt/tests/certchain_test.cpp
  platform/crypt/tests/certstore_test.cpp
  platform/fs/errorlog.cpp
  platform/fs/fsmap.cpp
  platform/fsfront/fskept.cpp
  platform/fsfront/fsprocesses.cpp
  platform/fsfront/fsrequest.cpp
  platform/gdi/blit.cpp
  platform/gdi/objects.cpp
  platform/gdi/tests/picture_test.cpp
  platform/gdi/text.cpp
  platform/iomgr/ctlserver.cpp
  platform/iomgr/device.cpp
  platform/iphlpapi/tests/icmp_test.cpp
  platform/mpr/router.cpp
  platform/nt/handle.cpp
  platform/nt/io.cpp
  platform/nt/nlsstate.cpp
  platform/nt/reset.cpp
  platform/nt/security.cpp
  platform/nt/sync.cpp
  platform/nt/tests/reset_test.cpp
  platform/nt/thread.cpp
  platform/ole/clipboard.cpp
  platform/ole/dragdrop.cpp
  platform/ole/propstorage.cpp
  platform/ole/tests/clipboard_test.cpp
  platform/ole/tests/propset_test.cpp
  platform/ras/ras.cpp
  platform/rdbss/rxcreate.cpp
  platform/rdbss/rxdispatch.cpp
  platform/rdbss/rxlocks.cpp
  platform/rdbss/rxregister.cpp
  platform/registry/regstore.cpp
  platform/registry/zwreg.cpp
  platform/shell/changenotify.cpp
  platform/shell/commdlg.cpp
  platform/shell/filedialog.cpp
  platform/shell/filedialogbox.cpp
  platform/shell/fileoperation.cpp
  platform/shell/namespace.cpp
  platform/shell/notifyicon.cpp
  platform/shell/progressdialog.cpp
  platform/shell/shelldispatch.cpp
  platform/shell/shellfolder.cpp
  platform/sspi/context.cpp
  platform/urlmon/feature.cpp
  platform/win32/accel.cpp
  platform/win32/console.cpp
  platform/win32/controls.cpp
  platform/win32/datefmt.cpp
  platform/win32/device.cpp
  platform/win32/diskspace.cpp
  platform/win32/environment.cpp
  platform/win32/file.cpp
  platform/win32/handles.cpp
  platform/win32/hooks.cpp
  platform/win32/htmlhelp.cpp
  platform/win32/image.cpp
  platform/win32/listview.cpp
  platform/win32/mapping.cpp
  platform/win32/memory.cpp
  platform/win32/menu.cpp
  platform/win32/menushot.cpp
  platform/win32/message.cpp
  platform/win32/module.cpp
  platform/win32/msgbox.cpp
  platform/win32/msgfilter.cpp
  platform/win32/msi.cpp
  platform/win32/path.cpp
  platform/win32/player.cpp
  platform/win32/process.cpp
  platform/win32/propsheet.cpp
  platform/win32/registry.cpp
  platform/win32/resource.cpp
  platform/win32/resourcefile.cpp
  platform/win32/sync.cpp
  platform/win32/tests/datepick_test.cpp
  platform/win32/tests/time_test.cpp
  platform/win32/time.cpp
  platform/win32/treeview.cpp
  platform/win32/window.cpp
  platform/win32/winhelp.cpp
  platform/win32/winremote.cpp
  platform/winsock/hostlookup.cpp
  platform/winsock/resolve.cpp
  platform/winsock/sockets.cpp
  platform/winsock/socktable.cpp
  platform/winsock/winsock.cpp
  platform/wsk/wsk.cpp
  prefs/changescript.cpp
  prefs/checkoutpage.cpp
  prefs/filepage.cpp
  prefs/ziplogs.cpp
  propsctrl/longtextdialog.cpp
  propsctrl/tests/valuetext_test.cpp
  reflector/tests/driverqueries_test.cpp
  reflector/tests/login_test.cpp
  reflector/tests/settings_test.cpp
  servermap/accessparams.cpp
  servermap/foldercheck.cpp
  servermap/gatewayaccount.cpp
  servermap/logonstatus.cpp
  servermap/logontable.cpp
  servermap/mapserveradvdlg.cpp
  servermap/mapwizard.cpp
  servermap/mapwizardconvo.cpp
  servermap/propcollection.cpp
  servermap/servermapclasses.cpp
  servermap/serveropen.cpp
  servermap/serverprops.cpp
  servermap/serverstream.cpp
  servermap/shortcutstore.cpp
  servermap/storecanadd.cpp
  servermap/tests/logondlg_test.cpp
  servermap/tests/proxymaps_test.cpp
  servermap/tests/proxyscript_test.cpp
  servermap/tests/serverproxy_test.cpp
  servermap/tests/serverrequests_test.cpp
  shellext/checkinforms.cpp
  shellext/drivepaths.cpp
  shellext/drivercalls.cpp
  shellext/offlinebinding.cpp
  shellext/offlinecheckin.cpp
  shellext/offlinecommands.cpp
  shellext/offlinepage.cpp
  shellext/offlineremove.cpp
  shellext/propsheets.cpp
  shellext/syncoverlays.cpp
  support/consolealert.cpp
  support/lvsupcore.cpp
  support/records/itemhandle.cpp
  support/records/itemtransfer.cpp
  support/records/lvxcollect.cpp
  support/records/lvxinfoeditor.cpp
  support/records/lvxinforead.cpp
  support/tests/childlist_test.cpp
  support/tests/gmttime_test.cpp
  support/tests/htmlelement_test.cpp
  support/tests/itemrecord_test.cpp
  support/tests/kvtfolder_test.cpp
  support/tests/lvxinfoeditor_test.cpp
  support/tests/lvxinfoprops_test.cpp
  support/tests/textstream_test.cpp
  support/tests/weblogontoken_test.cpp
  support/texthelpers.cpp
  support/weblogontoken.cpp
  support/xmltext.cpp
  tests/tools/mailreaderdouble.cpp
  utility/cache/hstashtable.cpp
  utility/crypt/credtargets.cpp
  views/contentstreams.cpp
  views/docviewrows.cpp
  views/linkspage.cpp
  views/messagepanel.cpp
  views/pictview.cpp
  views/propertysave.cpp
  views/propertyview.cpp
  views/recordview.cpp
  webcheckin/formprops.cpp
  xml/displaytexts.cpp
  xml/doctree.cpp
  xml/itemprops.cpp
  xml/replyecho.cpp
  xml/tests/filter_test.cpp
)

# A batch file that includes its members by their paths relative to it,
# written only when it changes, so that a new configure compiles nothing.
function(plv_unity_write unity what)
  set(text "/* Generated by ${what}. */\n")
  get_filename_component(dir ${unity} DIRECTORY)
  foreach(member IN LISTS ARGN)
    file(RELATIVE_PATH relative ${dir} ${member})
    string(APPEND text "#include \"${relative}\"\n")
  endforeach()
  set(old)
  if(EXISTS ${unity})
    file(READ ${unity} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${unity} "${text}")
  endif()
endfunction()

function(plv_unity_batches)
  if(NOT PLV_UNITY_BUILD)
    return()
  endif()
  foreach(src IN LISTS PLV_UNITY_APART)
    string(MAKE_C_IDENTIFIER "${PROJECT_SOURCE_DIR}/${src}" id)
    set(apart_${id} ON)
  endforeach()
  get_property(tests GLOBAL PROPERTY PLV_TEST_TARGETS)
  plv_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(src IN LISTS sources)
      if(NOT src MATCHES "\\$<")
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE)
        string(MAKE_C_IDENTIFIER "${src}" id)
        math(EXPR uses_${id} "${uses_${id}}+1")
      endif()
    endforeach()
  endforeach()
  set(unity_dir ${PROJECT_BINARY_DIR}/unity)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR target IN_LIST tests
       OR target MATCHES "^plv_(test|std)pch")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(kept)
    set(members)
    set(batches)
    foreach(src IN LISTS sources)
      set(path ${src})
      if(NOT src MATCHES "\\$<")
        cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${dir} NORMALIZE)
      endif()
      if(NOT path MATCHES "\\.cpp$" OR src MATCHES "\\$<")
        list(APPEND kept ${src})
        continue()
      endif()
      string(MAKE_C_IDENTIFIER "${path}" id)
      set(apart ${apart_${id}})
      if(NOT uses_${id} EQUAL 1)
        set(apart ON)
      endif()
      foreach(property IN ITEMS GENERATED SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
                                INCLUDE_DIRECTORIES)
        get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
        if(value)
          set(apart ON)
        endif()
      endforeach()
      if(NOT apart)
        file(STRINGS ${path} directives REGEX "^[ \t]*#[ \t]*(define|undef|pragma)")
        if(directives)
          set(apart ON)
        endif()
      endif()
      if(apart)
        list(APPEND kept ${src})
        continue()
      endif()
      list(APPEND members ${path})
      list(LENGTH members count)
      if(count EQUAL PLV_UNITY_BATCH_SIZE)
        list(JOIN members "|" joined)
        list(APPEND batches "${joined}")
        set(members)
      endif()
    endforeach()
    # A last file alone compiles as itself.
    list(LENGTH members count)
    if(count EQUAL 1)
      list(APPEND kept ${members})
    elseif(count GREATER 1)
      list(JOIN members "|" joined)
      list(APPEND batches "${joined}")
    endif()
    if(NOT batches)
      continue()
    endif()
    set(index 0)
    set(unity_sources)
    foreach(batch IN LISTS batches)
      string(REPLACE "|" ";" batch "${batch}")
      set(unity ${unity_dir}/${target}_${index}.cpp)
      plv_unity_write(${unity} "plv_unity_batches: one compile of these files" ${batch})
      list(APPEND unity_sources ${unity})
      math(EXPR index "${index}+1")
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${unity_sources})
  endforeach()
endfunction()

# The unit test files that a folder links into one program (plv_test_programs)
# compiled in batches too, each batch by the object library of its first
# member; the others keep their file without compiling it. Each file stays its
# own ctest entry: gtest records a test's file from __FILE__, which inside a
# batch is still the member's own name. Only files compiled alike share a
# batch: the same program, and the same options, definitions, include folders,
# libraries and dependencies on the target and on the file. A file stays out
# for the library batches' reasons above.
function(plv_unity_test_batches)
  if(NOT PLV_UNITY_BUILD)
    return()
  endif()
  foreach(src IN LISTS PLV_UNITY_APART)
    string(MAKE_C_IDENTIFIER "${PROJECT_SOURCE_DIR}/${src}" id)
    set(apart_${id} ON)
  endforeach()
  set(unity_dir ${PROJECT_BINARY_DIR}/unity)
  get_property(tests GLOBAL PROPERTY PLV_TEST_TARGETS)
  set(keys)
  foreach(file IN LISTS tests)
    get_target_property(program ${file} PLV_TEST_PROGRAM)
    get_target_property(src ${file} PLV_TEST_SOURCE)
    if(NOT program OR NOT src)
      continue()
    endif()
    cmake_path(NORMAL_PATH src OUTPUT_VARIABLE path)
    string(MAKE_C_IDENTIFIER "${path}" id)
    if(apart_${id})
      continue()
    endif()
    set(apart OFF)
    foreach(property IN ITEMS GENERATED SKIP_UNITY_BUILD_INCLUSION COMPILE_FLAGS)
      get_source_file_property(value ${src} TARGET_DIRECTORY ${file} ${property})
      if(value)
        set(apart ON)
      endif()
    endforeach()
    file(STRINGS ${src} directives REGEX "^[ \t]*#[ \t]*(define|undef|pragma)")
    if(apart OR directives)
      continue()
    endif()
    set(settings ${program})
    foreach(property IN ITEMS COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES LINK_LIBRARIES COMPILE_FEATURES
                              CXX_STANDARD CXX_VISIBILITY_PRESET POSITION_INDEPENDENT_CODE MANUALLY_ADDED_DEPENDENCIES)
      get_target_property(value ${file} ${property})
      list(APPEND settings "${property}=${value}")
    endforeach()
    foreach(property IN ITEMS COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES OBJECT_DEPENDS)
      get_source_file_property(value ${src} TARGET_DIRECTORY ${file} ${property})
      list(APPEND settings "${property}=${value}")
    endforeach()
    # Named alike in every clone, so that another clone's batch hits the
    # compiler cache: the settings hold absolute paths.
    string(REPLACE "${PROJECT_BINARY_DIR}" "<build>" settings "${settings}")
    string(REPLACE "${PROJECT_SOURCE_DIR}" "<source>" settings "${settings}")
    string(SHA1 key "${settings}")
    if(NOT key IN_LIST keys)
      list(APPEND keys ${key})
    endif()
    list(APPEND files_${key} ${file})
  endforeach()
  foreach(key IN LISTS keys)
    list(LENGTH files_${key} count)
    list(GET files_${key} 0 first)
    get_target_property(program ${first} PLV_TEST_PROGRAM)
    set(index 0)
    set(start 0)
    # A last file alone compiles as itself.
    math(EXPR left "${count}-${start}")
    while(left GREATER 1)
      list(SUBLIST files_${key} ${start} ${PLV_UNITY_BATCH_SIZE} batch)
      math(EXPR start "${start}+${PLV_UNITY_BATCH_SIZE}")
      math(EXPR left "${count}-${start}")
      set(members)
      foreach(file IN LISTS batch)
        get_target_property(src ${file} PLV_TEST_SOURCE)
        list(APPEND members ${src})
        set_source_files_properties(${src} TARGET_DIRECTORY ${file} PROPERTIES HEADER_FILE_ONLY ON)
      endforeach()
      # The key tells batches of one program apart.
      string(SUBSTRING ${key} 0 8 short)
      set(unity ${unity_dir}/${program}_${short}_${index}.cpp)
      plv_unity_write(${unity} "plv_unity_test_batches: one compile of these test files" ${members})
      list(GET batch 0 owner)
      get_target_property(src ${owner} PLV_TEST_SOURCE)
      target_sources(${owner} PRIVATE ${unity})
      foreach(property IN ITEMS COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES OBJECT_DEPENDS)
        get_source_file_property(value ${src} TARGET_DIRECTORY ${owner} ${property})
        if(value)
          set_property(SOURCE ${unity} TARGET_DIRECTORY ${owner} PROPERTY ${property} "${value}")
        endif()
      endforeach()
      math(EXPR index "${index}+1")
    endwhile()
  endforeach()
endfunction()
