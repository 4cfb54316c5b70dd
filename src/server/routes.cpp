/*
 * Builds the application's route table with every handler behind the guard; only scan, reveal and
 * delete read a JSON body.
 */
#include "server/handlers.h"
#include "server/router.h"

namespace fd {

void registerRoutes(Router& r) {
  using enum RouteClass;
  // Also the catch-all: admit falls back to "/" for unknown paths, and handlePage answers those
  // with 404.
  r.add("/", ReadOnly, handlePage);
  // StateChanging routes are refused by the guard unless reached by POST.
  r.add("/api/ping", StateChanging, handlePing);
  r.add("/api/web", StateChanging, handleWeb);
  r.add("/api/bye", StateChanging, handleBye);
  r.add("/api/pickfolder", StateChanging, handlePickFolder);
  r.add("/api/quit", StateChanging, handleQuit);
  r.add("/api/places", ReadOnly, handlePlaces);
  r.add("/api/scan", StateChanging, handleScan, RouteBody::Json);
  r.add("/api/cancel", StateChanging, handleCancel);
  r.add("/api/status", ReadOnly, handleStatus);
  r.add("/api/results", ReadOnly, handleResults);
  r.add("/img", ReadOnly, handleImg);
  r.add("/thumb", ReadOnly, handleThumb);
  r.add("/api/reveal", StateChanging, handleReveal, RouteBody::Json);
  r.add("/api/delete", StateChanging, handleDelete, RouteBody::Json);
  r.add("/api/undo", StateChanging, handleUndo);
}

}  // namespace fd
