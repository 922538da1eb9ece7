// The minimal shell: version line and folder choice, filled once the host is ready.
(function () {
  'use strict';
  let api = null;

  function byId(id) { return document.getElementById(id); }

  window.addEventListener('tavrixready', function (e) {
    api = e.detail;
    api.get_config().then(function (cfg) {
      if (cfg && cfg.version) byId('appver').textContent = 'Версия ' + cfg.version;
    });
    const button = byId('wzFolderBtn');
    button.disabled = false;
    button.addEventListener('click', function () {
      api.pick_folder().then(function (folder) {
        if (folder) byId('folderlbl').textContent = folder;
      }, function (err) { byId('ovtext').textContent = 'Грешка: ' + err.message; });
    });
  });
})();
