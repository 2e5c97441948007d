;;; my-mode.el --- a tiny minor mode  -*- lexical-binding: t -*-
(defvar my-count 0
  "How often the command ran.")

(defun my-hello (name)
  "Greet NAME."
  (interactive "sName: ")
  (setq my-count (1+ my-count))
  (message "Hello, %s (%d)" name my-count))

(add-hook 'after-init-hook #'my-hello)
(provide 'my-mode)
