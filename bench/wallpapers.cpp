/*
 * Gathers real wallpaper pictures for benchmarks from system packages and decodes them into 8-bit
 * RGB. wallpapers fetches each package once into a cache folder: downloadInto runs apt-get in a
 * downloads folder, and fetch unpacks the .deb with dpkg-deb and leaves a marker file so later
 * runs skip that package. present then keeps the listed files that exist and collects the paths of
 * those that do not. Failures do not stop the run; they are gathered into one error string
 * returned beside the photo and unrelated lists. loadPicture reads one file through the program's
 * own decoder.
 */
#include "wallpapers.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "image/codec.h"
#include "support/run_tool.h"

// The benchmark's own environment, handed unchanged to the spawned apt-get.
extern char** environ;

namespace fdbench {
namespace {

namespace fs = std::filesystem;

// One listed file: the package that holds it, its path relative to that package's unpacked folder,
// and a flag that becomes the wallpaper's plain mark.
struct Listed {
  const char* package;
  const char* path;  // inside the package
  bool plain;
};

// The photographs, looked at one by one: every photo the packages hold, each once (a package
// may hold one picture at several sizes), the near-featureless ones marked.
constexpr const char* kPlasma = "plasma-workspace-wallpapers";
constexpr const char* kMate = "mate-backgrounds";
constexpr const char* kLomiri16 = "lomiri-wallpapers-16.04";
constexpr const char* kLomiri20 = "lomiri-wallpapers-20.04";
constexpr const char* kLomiri = "lomiri-wallpapers";
constexpr const char* kGnome = "gnome-backgrounds";
constexpr const char* kUkui = "ukui-wallpapers";

// Only photos are flagged as plain. Every entry in the unrelated list carries false.
const Listed kPhotos[] = {
    {kPlasma, "usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg", false},
    {kPlasma, "usr/share/wallpapers/ColdRipple/contents/images/2560x1600.jpg", true},
    {kPlasma, "usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg", false},
    {kPlasma, "usr/share/wallpapers/DarkestHour/contents/images/2560x1600.jpg", true},
    {kPlasma, "usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg", false},
    {kPlasma, "usr/share/wallpapers/FallenLeaf/contents/images/2560x1600.jpg", false},
    {kPlasma, "usr/share/wallpapers/Grey/contents/images/2560x1600.jpg", false},
    {kPlasma, "usr/share/wallpapers/Kite/contents/images/2560x1600.jpg", true},
    {kPlasma, "usr/share/wallpapers/OneStandsOut/contents/images/2560x1600.jpg", false},
    {kPlasma, "usr/share/wallpapers/Path/contents/images/2560x1600.jpg", false},
    {kPlasma, "usr/share/wallpapers/Volna/contents/images/5120x2880.jpg", false},
    {kPlasma, "usr/share/wallpapers/summer_1am/contents/images/2560x1600.jpg", true},
    {kMate, "usr/share/backgrounds/mate/nature/Aqua.jpg", false},
    {kMate, "usr/share/backgrounds/mate/nature/Blinds.jpg", false},
    {kMate, "usr/share/backgrounds/mate/nature/Dune.jpg", false},
    {kMate, "usr/share/backgrounds/mate/nature/FreshFlower.jpg", false},
    {kMate, "usr/share/backgrounds/mate/nature/Garden.jpg", false},
    {kMate, "usr/share/backgrounds/mate/nature/GreenMeadow.jpg", false},
    {kMate, "usr/share/backgrounds/mate/nature/LadyBird.jpg", false},
    {kMate, "usr/share/backgrounds/mate/nature/RainDrops.jpg", false},
    {kMate, "usr/share/backgrounds/mate/nature/Storm.jpg", true},
    {kMate, "usr/share/backgrounds/mate/nature/TwoWings.jpg", false},
    {kMate, "usr/share/backgrounds/mate/nature/Wood.jpg", true},
    {kMate, "usr/share/backgrounds/mate/nature/YellowFlower.jpg", false},
    {kLomiri16, "usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg", true},
    {kLomiri16, "usr/share/backgrounds/Dragonfly_by_Bolly.jpg", false},
    {kLomiri16, "usr/share/backgrounds/Picture_0B_by_freespace.jpg", false},
    {kLomiri16, "usr/share/backgrounds/Picture_1A_by_freespace.jpg", false},
    {kLomiri16, "usr/share/backgrounds/Wine_by_Jakkub_Mede.jpg", false},
    {kLomiri16, "usr/share/backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg", false},
    {kLomiri16, "usr/share/backgrounds/analogpattern_by_Peter_Nerlich.jpg", false},
    {kLomiri16, "usr/share/backgrounds/free_by_Peter_Nerlich.jpg", false},
    {kLomiri16, "usr/share/backgrounds/friends_by_Aitzol_Berasategi.jpg", false},
    {kLomiri16, "usr/share/backgrounds/greentock_by_Peter_Nerlich.jpg", false},
    {kLomiri16, "usr/share/backgrounds/life_by_Aitzol_Berasategi.jpg", false},
    {kLomiri16, "usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg", false},
    {kLomiri16, "usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg", false},
    {kLomiri16, "usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg", false},
    {kLomiri20, "usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg", false},
};

// The other pictures: illustrations, renderings, patterns and gradients, each once.
const Listed kUnrelated[] = {
    {kPlasma, "usr/share/wallpapers/Altai/contents/images/5120x2880.png", false},
    {kPlasma, "usr/share/wallpapers/Autumn/contents/images/2560x1600.jpg", false},
    {kPlasma, "usr/share/wallpapers/Canopee/contents/images/3840x2160.png", false},
    {kPlasma, "usr/share/wallpapers/Cascade/contents/images/3840x2160.png", false},
    {kPlasma, "usr/share/wallpapers/Cluster/contents/images/3840x2160.png", false},
    {kPlasma, "usr/share/wallpapers/Elarun/contents/images/2560x1600.png", false},
    {kPlasma, "usr/share/wallpapers/Flow/contents/images/5120x2880.jpg", false},
    {kPlasma, "usr/share/wallpapers/FlyingKonqui/contents/images/2560x1600.png", false},
    {kPlasma, "usr/share/wallpapers/Honeywave/contents/images/5120x2880.jpg", false},
    {kPlasma, "usr/share/wallpapers/IceCold/contents/images/5120x2880.png", false},
    {kPlasma, "usr/share/wallpapers/Kay/contents/images/5120x2880.png", false},
    {kPlasma, "usr/share/wallpapers/Kokkini/contents/images/3840x2160.png", false},
    {kPlasma, "usr/share/wallpapers/MilkyWay/contents/images/5120x2880.png", false},
    {kPlasma, "usr/share/wallpapers/Opal/contents/images/3840x2160.png", false},
    {kPlasma, "usr/share/wallpapers/PastelHills/contents/images/3200x2000.jpg", false},
    {kPlasma, "usr/share/wallpapers/Patak/contents/images/5120x2880.png", false},
    {kPlasma, "usr/share/wallpapers/SafeLanding/contents/images/5120x2880.jpg", false},
    {kPlasma, "usr/share/wallpapers/Shell/contents/images/5120x2880.jpg", false},
    {kGnome, "usr/share/backgrounds/gnome/adwaita-d.webp", false},
    {kGnome, "usr/share/backgrounds/gnome/adwaita-l.webp", false},
    {kGnome, "usr/share/backgrounds/gnome/grid-d.webp", false},
    {kGnome, "usr/share/backgrounds/gnome/grid-l.webp", false},
    {kGnome, "usr/share/backgrounds/gnome/licorice-d.webp", false},
    {kGnome, "usr/share/backgrounds/gnome/licorice-l.webp", false},
    {kGnome, "usr/share/backgrounds/gnome/pixels-d.webp", false},
    {kGnome, "usr/share/backgrounds/gnome/pixels-l.webp", false},
    {kGnome, "usr/share/backgrounds/gnome/symbolic-d.webp", false},
    {kGnome, "usr/share/backgrounds/gnome/symbolic-l.webp", false},
    {kGnome, "usr/share/backgrounds/gnome/truchet-d.webp", false},
    {kGnome, "usr/share/backgrounds/gnome/truchet-l.webp", false},
    {kGnome, "usr/share/backgrounds/gnome/wood-d.webp", false},
    {kGnome, "usr/share/backgrounds/gnome/wood-l.webp", false},
    {kMate, "usr/share/backgrounds/mate/desktop/Float-into-MATE.png", false},
    {kMate, "usr/share/backgrounds/mate/desktop/GreenTraditional.jpg", false},
    {kMate, "usr/share/backgrounds/mate/desktop/MATE-Stripes-Dark.png", false},
    {kMate, "usr/share/backgrounds/mate/desktop/MATE-Stripes-Light.png", false},
    {kMate, "usr/share/backgrounds/mate/desktop/Stripes.png", false},
    {kMate, "usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Cold-no-logo.png", false},
    {kMate, "usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Dark-no-logo.png", false},
    {kMate, "usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Radioactive-no-logo.png", false},
    {kMate, "usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Warm-no-logo.png", false},
    {kMate, "usr/share/backgrounds/mate/abstract/Arc-Colors-Transparent-Wallpaper.png", false},
    {kMate, "usr/share/backgrounds/mate/abstract/Elephants.jpg", false},
    {kMate, "usr/share/backgrounds/mate/abstract/Flow.png", false},
    {kMate, "usr/share/backgrounds/mate/abstract/Gulp.png", false},
    {kMate, "usr/share/backgrounds/mate/abstract/Silk.png", false},
    {kMate, "usr/share/backgrounds/mate/abstract/Spring.png", false},
    {kMate, "usr/share/backgrounds/mate/abstract/Waves.png", false},
    {kLomiri, "usr/share/backgrounds/warty-final-ubuntu.png", false},
    {kLomiri16, "usr/share/backgrounds/umang_by_Abhishek_Mudgal.jpg", false},
    {kLomiri20, "usr/share/backgrounds/Fossa_by_Jasper_Roks.jpg", false},
    {kLomiri20, "usr/share/backgrounds/Infinite-Sea_by_Aury88.jpg", false},
    {kLomiri20, "usr/share/backgrounds/Painting-Colors_by__herobrine7gamer.jpg", false},
    {kUkui, "usr/share/backgrounds/2004default.jpg", false},
    {kUkui, "usr/share/backgrounds/calla.png", false},
    {kUkui, "usr/share/backgrounds/city.png", false},
    {kUkui, "usr/share/backgrounds/desert.png", false},
    {kUkui, "usr/share/backgrounds/firstgeneration.jpg", false},
    {kUkui, "usr/share/backgrounds/fluent-color.png", false},
    {kUkui, "usr/share/backgrounds/focal-ubuntukylin.png", false},
    {kUkui, "usr/share/backgrounds/goldfish.png", false},
    {kUkui, "usr/share/backgrounds/rhythm.jpg", false},
    {kUkui, "usr/share/backgrounds/rollpaper.png", false},
    {kUkui, "usr/share/backgrounds/string.jpg", false},
    {kUkui, "usr/share/backgrounds/the-mouse.jpg", false},
};

// `apt-get download` writes into the folder it runs in.
bool downloadInto(const fs::path& dir, const std::string& package) {
  // The file action makes the child change into dir before apt-get starts, so the download lands
  // there while this process keeps its own working directory.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> args = {"apt-get", "download", "-qq", package};
  // As root, apt would hand the download to its own unprivileged user, who may not write
  // into the cache, and say so on every package.
  if (geteuid() == 0) args.insert(args.begin() + 2, {"-o", "APT::Sandbox::User=root"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp looks apt-get up through PATH.
  const int err = posix_spawnp(&pid, "apt-get", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // True only when the spawn succeeded, the wait returned this child, and it exited normally with
  // status 0. If the spawn fails, the check stops before waitpid is called.
  return err == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The package unpacked under `root`/<package>; false when it could not be had.
bool fetch(const fs::path& root, const std::string& package) {
  // The marker is written only after a full unpack, so its presence means the package needs no
  // further work.
  const fs::path done = root / (package + ".unpacked");
  if (fs::exists(done)) return true;
  const fs::path downloads = root / "downloads";
  fs::create_directories(downloads);
  if (!downloadInto(downloads, package)) return false;
  for (const auto& e : fs::directory_iterator(downloads)) {
    const std::string name = e.path().filename().string();
    // Requiring "<package>_" as the prefix keeps a package from picking up the .deb of another
    // package whose name merely starts with the same text.
    if (name.rfind(package + "_", 0) != 0 || e.path().extension() != ".deb") continue;
    const fs::path into = root / package;
    // Clears any earlier partial unpack, so the folder holds exactly this archive's files.
    fs::remove_all(into);
    if (fdtest::runTool({"dpkg-deb", "-x", e.path().string(), into.string()}).code != 0) return false;
    // The archive is removed after unpacking, so it is not picked up again on a later fetch.
    fs::remove(e.path());
    fdtest::writeFile(done.string(), "");
    return true;
  }
  // Also reached when apt-get succeeded but no matching .deb is in the downloads folder.
  return false;
}

template <size_t N>
std::vector<Wallpaper> present(const fs::path& root, const Listed (&listed)[N], std::string& missing) {
  std::vector<Wallpaper> out;
  for (const Listed& l : listed) {
    const fs::path p = root / l.package / l.path;
    if (fs::exists(p))
      out.push_back({p.string(), p.stem().string(), l.plain});
    else
      missing.append(" ").append(p.string());
  }
  return out;
}

}  // namespace

// Every package is tried even after one fails. The lists still hold whatever files are present,
// and error stays empty only when all packages were fetched and every listed file exists.
Wallpapers wallpapers(const std::string& cacheDir) {
  const fs::path root = fs::path(cacheDir) / "wallpapers";
  fs::create_directories(root);
  Wallpapers w;
  for (const char* p : {kPlasma, kMate, kLomiri16, kLomiri20, kLomiri, kGnome, kUkui})
    if (!fetch(root, p)) w.error += std::string(" could not fetch ") + p + " (apt-get update first?);";
  std::string missing;
  w.photos = present(root, kPhotos, missing);
  w.unrelated = present(root, kUnrelated, missing);
  if (!missing.empty()) w.error += " missing:" + missing;
  return w;
}

// Returns an empty image when the file cannot be decoded, including when it cannot be read.
// Otherwise the image covers the picture's bounds, starting at its minimum corner.
fdtest::RgbImage loadPicture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fd::Picture pic;
  if (!fd::decodePicture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fd::allRows, pic, nullptr,
                         fd::FormatSet::All))
    return {};
  const fd::Bounds b = pic.bounds;
  fdtest::RgbImage img{int(b.w), int(b.h), std::vector<uint8_t>(size_t(b.w) * size_t(b.h) * 3)};
  for (int64_t y = 0; y < b.h; ++y)
    for (int64_t x = 0; x < b.w; ++x) {
      const uint16_t* p = pic.pixel(b.minX + x, b.minY + y);
      uint8_t* d = img.at(int(x), int(y));
      // Maps 0..65535 to 0..255 with rounding. For example, 65535 gives (65535+128)/257 = 255, and
      // 32896 gives 128.
      for (int c = 0; c < 3; ++c) d[c] = uint8_t((p[c] + 128) / 257);  // over black, where transparent
    }
  return img;
}

}  // namespace fdbench
