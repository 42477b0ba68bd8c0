/*
 * Files on the device, service "File". Every function returns a promise.
 *
 * Items are named by file-system URLs ("lmrfile://localhost/persistent/notes/a.txt"),
 * by "file://" URLs inside one of the app's folders, or by the entries the functions
 * resolve with: { isFile, isDirectory, name, fullPath, filesystemName, nativeURL }.
 *
 *   plugins.File.requestFileSystem(type, size)    -> { name, root }   (TEMPORARY 0, PERSISTENT 1)
 *   plugins.File.requestAllFileSystems()          -> [root entry, ...]
 *   plugins.File.requestAllPaths()                -> { documentsDirectory, tempDirectory, ... }
 *   plugins.File.resolve(url)                     -> entry
 *   plugins.File.getFile(dir, path, options)      -> entry     options: { create, exclusive }
 *   plugins.File.getDirectory(dir, path, options) -> entry
 *   plugins.File.getParent(item)                  -> entry
 *   plugins.File.readAsText(item, { start, end }) -> string (UTF-8)
 *   plugins.File.readAsDataURL(item, range)       -> "data:<type>;base64,..."
 *   plugins.File.readAsArrayBuffer(item, range)   -> ArrayBuffer
 *   plugins.File.readAsBinaryString(item, range)  -> string, one character per byte
 *   plugins.File.write(item, data, position)      -> bytes written; data: string, ArrayBuffer,
 *                                                    typed array or Blob; everything from
 *                                                    `position` (default 0) on is replaced
 *   plugins.File.append(item, data)               -> bytes written, at the end of the file
 *   plugins.File.truncate(item, length)           -> new length
 *   plugins.File.copy(item, dir, newName)         -> entry of the copy (newName optional)
 *   plugins.File.move(item, dir, newName)         -> entry at the new place
 *   plugins.File.remove(item)                     -> file or empty directory
 *   plugins.File.removeRecursively(item)
 *   plugins.File.list(dir)                        -> [entry, ...]
 *   plugins.File.metadata(item)                   -> { size, type, name, fullPath, lastModifiedDate }
 *                                                    (lastModifiedDate in milliseconds)
 *   plugins.File.setMetadata(item, metadata)
 *   plugins.File.freeDiskSpace()                  -> bytes, as a number
 *   plugins.File.toURL(entry)                     -> the entry's file-system URL
 *
 * Failures reject with a FileError: `code` is one of plugins.File.ErrorCodes (or 0 when
 * native code answered with a text, which is then the message).
 */
(function (global) {
  'use strict';

  var SERVICE = 'File';

  var ErrorCodes = {
    NOT_FOUND_ERR: 1,
    SECURITY_ERR: 2,
    ABORT_ERR: 3,
    NOT_READABLE_ERR: 4,
    ENCODING_ERR: 5,
    NO_MODIFICATION_ALLOWED_ERR: 6,
    INVALID_STATE_ERR: 7,
    SYNTAX_ERR: 8,
    INVALID_MODIFICATION_ERR: 9,
    QUOTA_EXCEEDED_ERR: 10,
    TYPE_MISMATCH_ERR: 11,
    PATH_EXISTS_ERR: 12,
  };

  var names = {};
  Object.keys(ErrorCodes).forEach(function (key) {
    names[ErrorCodes[key]] = key;
  });

  function FileError(code, message) {
    this.name = 'FileError';
    this.code = code;
    this.message = message || names[code] || 'File error ' + code;
  }
  FileError.prototype = Object.create(Error.prototype);
  FileError.prototype.constructor = FileError;

  function toFileError(answer) {
    if (typeof answer === 'number') return new FileError(answer);
    if (answer && typeof answer.code === 'number') return new FileError(answer.code);
    return new FileError(0, answer === undefined || answer === null ? 'File error' : String(answer));
  }

  function call(action, args) {
    return new Promise(function (resolve, reject) {
      global.lumora.exec(
        resolve,
        function (answer) {
          reject(toFileError(answer));
        },
        SERVICE,
        action,
        args
      );
    });
  }

  // The file-system URL of an entry; texts are taken as URLs already.
  function toURL(item) {
    if (typeof item === 'string') return item;
    if (item && typeof item.filesystemName === 'string' && typeof item.fullPath === 'string') {
      var path = item.fullPath.split('/').map(encodeURIComponent).join('/');
      if (path.charAt(0) !== '/') path = '/' + path;
      return 'lmrfile://localhost/' + encodeURIComponent(item.filesystemName) + path;
    }
    if (item && typeof item.nativeURL === 'string') return item.nativeURL;
    throw new TypeError('not a file-system URL or entry: ' + item);
  }

  function range(options) {
    options = options || {};
    return [options.start === undefined ? 0 : options.start, options.end === undefined ? -1 : options.end];
  }

  // Text stays text; buffers travel as bytes; a Blob is read first.
  function payload(data) {
    if (typeof Blob !== 'undefined' && data instanceof Blob) return data.arrayBuffer();
    if (typeof data === 'string' || data instanceof ArrayBuffer) return Promise.resolve(data);
    if (ArrayBuffer.isView(data)) {
      return Promise.resolve(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
    }
    return Promise.resolve(data);
  }

  function attempt(fn) {
    try {
      return fn();
    } catch (e) {
      return Promise.reject(e);
    }
  }

  var File = {
    TEMPORARY: 0,
    PERSISTENT: 1,
    ErrorCodes: ErrorCodes,
    FileError: FileError,
    toURL: toURL,

    requestFileSystem: function (type, size) {
      return call('requestFileSystem', [type, size || 0]);
    },
    requestAllFileSystems: function () {
      return call('requestAllFileSystems', []);
    },
    requestAllPaths: function () {
      return call('requestAllPaths', []);
    },
    resolve: function (url) {
      return call('resolveLocalFileSystemURI', [url]);
    },
    getFile: function (dir, path, options) {
      return attempt(function () {
        return call('getFile', [toURL(dir), path, options || null]);
      });
    },
    getDirectory: function (dir, path, options) {
      return attempt(function () {
        return call('getDirectory', [toURL(dir), path, options || null]);
      });
    },
    getParent: function (item) {
      return attempt(function () {
        return call('getParent', [toURL(item)]);
      });
    },
    readAsText: function (item, options) {
      return attempt(function () {
        return call('readAsText', [toURL(item), 'UTF-8'].concat(range(options)));
      });
    },
    readAsDataURL: function (item, options) {
      return attempt(function () {
        return call('readAsDataURL', [toURL(item)].concat(range(options)));
      });
    },
    readAsArrayBuffer: function (item, options) {
      return attempt(function () {
        return call('readAsArrayBuffer', [toURL(item)].concat(range(options)));
      });
    },
    readAsBinaryString: function (item, options) {
      return attempt(function () {
        return call('readAsBinaryString', [toURL(item)].concat(range(options)));
      });
    },
    write: function (item, data, position) {
      return attempt(function () {
        var url = toURL(item);
        return payload(data).then(function (bytes) {
          return call('write', [url, bytes, position || 0]);
        });
      });
    },
    append: function (item, data) {
      return File.metadata(item).then(function (info) {
        return File.write(item, data, info.size);
      });
    },
    truncate: function (item, length) {
      return attempt(function () {
        return call('truncate', [toURL(item), length]);
      });
    },
    copy: function (item, dir, newName) {
      return attempt(function () {
        var args = [toURL(item), toURL(dir)];
        if (newName !== undefined) args.push(newName);
        return call('copyTo', args);
      });
    },
    move: function (item, dir, newName) {
      return attempt(function () {
        var args = [toURL(item), toURL(dir)];
        if (newName !== undefined) args.push(newName);
        return call('moveTo', args);
      });
    },
    remove: function (item) {
      return attempt(function () {
        return call('remove', [toURL(item)]);
      });
    },
    removeRecursively: function (item) {
      return attempt(function () {
        return call('removeRecursively', [toURL(item)]);
      });
    },
    list: function (dir) {
      return attempt(function () {
        return call('readEntries', [toURL(dir)]);
      });
    },
    metadata: function (item) {
      return attempt(function () {
        return call('getFileMetadata', [toURL(item)]);
      });
    },
    setMetadata: function (item, metadata) {
      return attempt(function () {
        return call('setMetadata', [toURL(item), metadata]);
      });
    },
    freeDiskSpace: function () {
      return call('getFreeDiskSpace', []).then(Number);
    },
  };

  global.plugins = global.plugins || {};
  global.plugins.File = File;
})(typeof window !== 'undefined' ? window : globalThis);
