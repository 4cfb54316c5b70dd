/*
 * Turns a MoveFailure into the fixed Turkish text that the deletion and undo replies show, and
 * decides whether a failed put-back may still work later. failureText picks one phrase per kind
 * and appends `place` or the system code only for the kinds that carry them; failureLine puts the
 * file's base name in front.
 */
#include "core/move_failure.h"

#include "core/paths.h"

namespace fd {

std::string failureText(const MoveFailure& f) {
  switch (f.kind) {
    case FailureKind::Changed: return "taramadan sonra değişti";
    case FailureKind::Gone: return "artık diskte yok";
    case FailureKind::Unreachable: return "ulaşılamıyor";
    case FailureKind::OnlyCopy: return "grubun kalan tek kopyası";
    case FailureKind::ResultsChanged: return "sonuçlar değişti, yeniden tarayın";
    case FailureKind::NoTrash: return "bu sürücüde Geri Dönüşüm Kutusu yok";
    case FailureKind::NoPermission: return "izin yok";
    case FailureKind::NameTooLong: return "ad çok uzun";
    case FailureKind::TrashFull: return "Geri Dönüşüm Kutusu dolu";
    case FailureKind::DoesNotFit: return "Geri Dönüşüm Kutusuna sığmıyor";
    case FailureKind::Cancelled: return "işlem iptal edildi";
    case FailureKind::StillThere: return "dosya hâlâ yerinde (kullanımda olabilir)";
    // NotPutBack and StillInTrash append `place`; NotRestored and the generic line after the
    // switch append `code`.
    case FailureKind::NotPutBack: return "taramadan sonra değişti; yerine geri konamadı: " + f.place;
    case FailureKind::Protected: return "korunan klasörde";
    case FailureKind::SameFile: return "başka bir yoldan aynı dosya";
    case FailureKind::NotInTrash: return "artık Geri Dönüşüm Kutusunda yok";
    case FailureKind::ChangedInTrash: return "Geri Dönüşüm Kutusunda değişti";
    case FailureKind::PlaceTaken: return "yerinde başka bir dosya var";
    case FailureKind::FolderReplaced: return "klasör değişti";
    case FailureKind::StillInTrash: return "Geri Dönüşüm Kutusunda duruyor: " + f.place;
    case FailureKind::NotRestored: return "geri yüklenemedi (kod " + std::to_string(f.code) + ")";
    // Other leaves the switch and gets the generic line with its code.
    case FailureKind::Other: break;
  }
  return "Geri Dönüşüm Kutusuna taşınamadı (kod " + std::to_string(f.code) + ")";
}

bool mayComeBackLater(const MoveFailure& why) {
  // Only these two kinds mean never; every other kind, including TrashFull or Cancelled, counts as
  // possibly later.
  return why.kind != FailureKind::NotInTrash && why.kind != FailureKind::ChangedInTrash;
}

std::string failureLine(const std::string& path, const MoveFailure& f) {
  // Only the last path element is shown: "/p/a.jpg" with Gone gives "a.jpg: artık diskte yok".
  return baseName(path) + ": " + failureText(f);
}

}  // namespace fd
